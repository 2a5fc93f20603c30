#pragma once
// The standard streams as obralec-cli writes its messages to them, whatever it was started with.

// Opens /dev/null on a standard stream that is closed, so that no file the run opens takes its
// number and receives the messages; and makes a reader that goes away (obralec-cli | head -1)
// end the messages written to it, not the run: SIGPIPE does nothing, the write fails with EPIPE.
void PrepareStandardStreams();
