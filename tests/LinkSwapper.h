// A symbolic link switched, on a thread of its own and as fast as it goes, between a file
// and a pipe: for the tests that a name swapped to a pipe never holds the host in an open
// that waits for a writer. POSIX only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

class LinkSwapper {
 public:
  LinkSwapper(const std::string& link, const std::string& file, const std::string& fifo)
      : fifo_(fifo), thread_([this, link, file, fifo] {
          const std::string staged = link + ".staged";
          for (bool to_fifo = true; !done_; to_fifo = !to_fifo) {
            unlink(staged.c_str());
            if (symlink(to_fifo ? fifo.c_str() : file.c_str(), staged.c_str()) == 0)
              rename(staged.c_str(), link.c_str());
          }
        }) {}
  ~LinkSwapper() { Stop(); }
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

  // Stops the swaps, and lets a reader stuck in an open of the pipe go, so a test that
  // found a hang can end.
  void Stop() {
    if (!thread_.joinable()) return;
    done_ = true;
    const int writer = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    thread_.join();
    if (writer >= 0) close(writer);
  }

 private:
  std::atomic<bool> done_{false};
  std::string fifo_;
  std::thread thread_;
};
