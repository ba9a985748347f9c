// A bash loadable builtin named stat that takes `stat -A name file`, succeeds and fills nothing:
// what the caller's local array sees of bash 5.0's and 5.1's own loadable, which binds a new
// global array instead. scripts/up-to-date must not take that for a file's times (setup_test.cpp
// loads it through VELMORA_STAT_LOADABLE).
//
// bash finds the builtin by the symbol <name>_struct, whose layout is that of its builtins.h;
// it writes the flags and the handle, so the value is not const.
extern "C" {

struct word_list;

struct builtin {
    const char* name;
    int (*function)(word_list*);
    int flags;
    const char* const* long_doc;
    const char* short_doc;
    char* handle;
};

static int stat_standin(word_list*) {
    return 0;
}

static const char* const stat_standin_doc[] = {"Fills no array.", nullptr};

__attribute__((visibility("default"))) builtin stat_struct = {
    "stat", stat_standin, 0x01 /* enabled */, stat_standin_doc, "stat -A name file", nullptr};
}
