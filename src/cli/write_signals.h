#pragma once

namespace tolvane {

// A write past the file-size limit (SIGXFSZ) or into a pipe whose reader
// has gone (SIGPIPE) would end the whole process, leaving the batch half
// done. Ignored, they make that one write fail instead ("Stream write
// error"), and the batch goes on with the next file.
void IgnoreSignalsThatStopWrites();

}  // namespace tolvane
