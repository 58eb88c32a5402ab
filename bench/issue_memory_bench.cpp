// The peak memory of the data file check and the upload reader over a file
// of wrong lines (20 MB of lines of another category, the worst case for a
// list of issues), each run in a process of its own so that its peak is its
// own, beside a plain read of the same file in lines (the yardstick: the
// memory any reader of the file needs). With --library PATH (repeatable)
// the same runs go through each library named, e.g. the previous main's
// beside this one, in one run. Linux only.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "proc_status.h"
#include "support/temp_folder.h"
#include "yotsync.h"

namespace {

using yot::bench::StatusField;

constexpr std::size_t kFileBytes = 20u << 20;

// The functions a run needs, from the library at hand.
struct Library {
  void* handle = nullptr;
  void* (*createCheck)(int) = nullptr;
  int (*run)(void*, const char*) = nullptr;
  int (*issueCount)(void*) = nullptr;
  void* (*createReader)(int) = nullptr;
  int (*feed)(void*, const char*, int) = nullptr;
  int (*finish)(void*) = nullptr;
  int (*next)(void*) = nullptr;

  explicit Library(const std::string& path) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
      std::exit(2);
    }
    Bind(createCheck, "Create_VAKFileCheck");
    Bind(run, "VAKFileCheck_Run");
    Bind(issueCount, "VAKFileCheck_GetIssueCount");
    Bind(createReader, "Create_VAKReader");
    Bind(feed, "VAKReader_Feed");
    Bind(finish, "VAKReader_Finish");
    Bind(next, "VAKReader_Next");
  }
  template <typename F>
  void Bind(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(handle, name));
    if (f == nullptr) {
      std::fprintf(stderr, "no %s\n", name);
      std::exit(2);
    }
  }
};

// Lines of PLU in a file read as TMT: every line is an issue.
std::string WriteBadFile(const yot::test::TempFolder& folder) {
  const std::string path = folder.File("bad.txt");
  std::ofstream out(path, std::ios::binary);
  const std::string line = "PLU\t1\t0\tx\t\r\n";
  std::size_t lines = 0;
  for (std::size_t bytes = 0; bytes < kFileBytes; bytes += line.size(), ++lines) out << line;
  std::printf("file: %zu MB, %zu lines of PLU read as TMT\n", kFileBytes >> 20, lines);
  return path;
}

// Runs `work` in a child process; its peak resident memory (kB) above the
// child's memory before it, and a number it reports.
template <typename Work>
std::pair<long, long> InChild(Work work) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) std::exit(2);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    const long before = StatusField("VmHWM");
    const long result = work();
    const long figures[2] = {StatusField("VmHWM") - before, result};
    if (write(pipeEnds[1], figures, sizeof figures) != sizeof figures) _exit(2);
    _exit(0);
  }
  close(pipeEnds[1]);
  long figures[2] = {-1, -1};
  if (read(pipeEnds[0], figures, sizeof figures) != sizeof figures) figures[0] = -1;
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return {figures[0], figures[1]};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> libraries;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--library") == 0) libraries.emplace_back(argv[++i]);
  }
  if (libraries.empty()) {
    // This build's library: the one this program is linked with.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Create_VAKFileCheck), &info) == 0) return 2;
    libraries.emplace_back(info.dli_fname);
  }
  const yot::test::TempFolder folder("yot-issue-memory");
  const std::string path = WriteBadFile(folder);
  constexpr int kTmt = 3;

  const auto [lineKb, lines] = InChild([&] {
    std::ifstream in(path, std::ios::binary);
    long count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  });
  std::printf("%-44s peak +%6ld kB  (%ld lines)\n", "yardstick: getline over the file", lineKb,
              lines);
  for (const std::string& name : libraries) {
    const auto [checkKb, issues] = InChild([&] {
      const Library lib(name);
      void* check = lib.createCheck(kTmt);
      lib.run(check, path.c_str());
      return static_cast<long>(lib.issueCount(check));
    });
    std::printf("%-44s peak +%6ld kB  (%ld issues kept)\n", (name + ": file check").c_str(),
                checkKb, issues);
    const auto [readerKb, skipped] = InChild([&] {
      const Library lib(name);
      void* reader = lib.createReader(kTmt);
      std::ifstream in(path, std::ios::binary);
      std::vector<char> block(64u << 10);
      long count = 0;
      for (;;) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<int>(in.gcount());
        if (got > 0) {
          lib.feed(reader, block.data(), got);
        } else {
          lib.finish(reader);
        }
        for (int kind; (kind = lib.next(reader)) != 0;) count += kind == 2;
        if (got == 0) break;
      }
      return count;
    });
    std::printf("%-44s peak +%6ld kB  (%ld skipped)\n", (name + ": upload reader").c_str(),
                readerKb, skipped);
  }
  return 0;
}
