#pragma once

namespace tolvane {

// A write past the file-size limit (SIGXFSZ) or into a pipe whose reader
// has gone (SIGPIPE) would end the whole process, leaving the batch half
// done. Ignored, they make that one write fail instead ("Stream write
// error"), and the batch goes on with the next file.
void IgnoreSignalsThatStopWrites();

// Each conversion allocates a few row buffers of some 256 KiB and frees them
// at its end. The C library would give blocks of that size straight back
// to the system and map fresh, zeroed pages for the next file, which costs
// more than converting a small picture; kept, they serve file after file.
void KeepFreedBuffersForTheNextFile();

}  // namespace tolvane
