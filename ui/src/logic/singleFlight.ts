// A browser keeps at most six connections to the program, and the event stream holds
// one of them for good; a read that is asked for again and again (the machine check on
// every tab change) must not fill the rest while the back end is busy elsewhere.

/**
 * Wraps a read so that at most one runs at a time. A call while one is running asks for
 * exactly one more run after it, however many calls came in between, so the last answer
 * is always read after the last call. Failures are the read's own business.
 */
export function singleFlight(read: () => Promise<unknown>): () => void {
  let running = false;
  let again = false;
  const loop = async () => {
    running = true;
    do {
      again = false;
      try {
        await read();
      } catch {
        /* the read handles its own failure */
      }
    } while (again);
    running = false;
  };
  return () => {
    if (running) again = true;
    else void loop();
  };
}
