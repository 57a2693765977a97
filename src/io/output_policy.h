#pragma once

namespace tolvane {

// What the user asks of every output, carried as one value from the command
// line to the output layer (OutputOptions), so that a new rule of outputs
// is added here and where it is carried out, not copied from struct to
// struct on the way.
struct OutputPolicy {
  // Never put the new file over one that exists (-n): a target that exists
  // when the file is looked up is the caller's to judge (ExistingSize,
  // ReadExisting); one that appears before the new file gets its name is
  // kept, and Commit says so.
  bool keep_existing = false;
  // The file, and the folder that names it, flushed to the disk before
  // Commit returns (--sync).
  bool sync = false;
};

}  // namespace tolvane
