// Harness self-check: returns its input.
export default (input) => input;
