// Harness self-check: never answers (a live timer keeps node running until it is stopped).
export default () => new Promise(() => setInterval(() => {}, 60_000));
