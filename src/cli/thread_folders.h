#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <vector>

#include "cli/folder_table.h"
#include "io/unique_fd.h"

namespace tolvane {

// Opens the run's folders for threads that have descriptor tables of their
// own (descriptor_table.h): the folder table's descriptors are in the shared
// table, so its calls are made here, on a thread that uses that table, and
// each worker imports the descriptor it is given. One slot for each worker.
class FolderServer {
 public:
  FolderServer(FolderTable& table, std::size_t workers);

  // For worker `slot`: the folder open in the shared table, its descriptor
  // kept open there until the slot's next call. Raises what the table raises.
  int Open(std::size_t slot, FolderIndex folder, bool make);
  // The table's CloseIdle, after letting go of the slot's descriptor.
  void CloseIdle(std::size_t slot);
  bool ForgetIfRemoved(std::size_t slot, FolderIndex folder);
  // The worker has done its work.
  void Finished();

  // Answers the workers' calls until `workers` of them have finished.
  void Serve(std::size_t workers) noexcept;

 private:
  enum class Call { kNone, kOpen, kCloseIdle, kForget };
  struct Slot {
    Call call = Call::kNone;
    FolderIndex folder = kNoFolder;
    bool make = false;
    bool answered = false;
    int fd = -1;
    bool forgot = false;
    std::exception_ptr failure;
    FolderTable::Lease lease;
    std::condition_variable answer;
  };
  void Ask(std::size_t slot, Call call, FolderIndex folder, bool make);
  void Answer(Slot& slot) noexcept;

  FolderTable& table_;
  std::mutex mutex_;
  std::condition_variable asked_;
  std::vector<Slot> slots_;
  std::size_t finished_ = 0;
};

// The folders a worker's jobs read from and write into, the last input and
// output folder kept open: leases of the folder table for a thread that
// uses the shared descriptor table (no server), descriptors imported through
// the server for one with a table of its own.
class ThreadFolders {
 public:
  ThreadFolders(FolderTable& table, FolderServer* server, std::size_t slot)
      : table_(table), server_(server), slot_(slot) {}

  // The folder's descriptor, valid on this thread until the next Input.
  int Input(FolderIndex folder) { return Open(input_, folder, false); }
  // The same for the output folder, made with `make` where missing.
  int Output(FolderIndex folder, bool make) { return Open(output_, folder, make); }
  int OutputDescriptor() const;

  void LetGoOutput();
  // Lets go of both folders, and has the table close those no job uses.
  void CloseIdle();
  bool ForgetIfRemoved(FolderIndex folder);

 private:
  struct Kept {
    FolderIndex folder = kNoFolder;
    FolderTable::Lease lease;  // without a server
    UniqueFd own;              // with one
  };
  int Open(Kept& kept, FolderIndex folder, bool make);

  FolderTable& table_;
  FolderServer* server_;
  std::size_t slot_;
  Kept input_;
  Kept output_;
};

}  // namespace tolvane
