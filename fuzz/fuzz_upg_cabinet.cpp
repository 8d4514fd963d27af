// A cabinet from an update server, listed and extracted into a folder of its own from the
// descriptor it was opened with. The invariants: nothing is written outside the target
// folder, nothing there is a link, every extracted file is an entry of the listing under its
// confined name, and a successful extraction gives every entry its listed size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "AtomicFile.h"
#include "FuzzSupport.h"
#include "UUpgUtils.h"
#include "cabfiles.h"

namespace fs = std::filesystem;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = fuzz::ScratchDir() + "cab";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root + "/out");
  fs::create_directories(root + "/outside");
  WriteFileAtomic(root + "/outside/keep", "keep");
  const std::string path = root + "/in.cab";
  WriteFileAtomic(path, fuzz::AsText(data, size));
  upg::TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ::unlink(path.c_str());  // read through the descriptor only

  TCABFile cab;
  cab.CABFile = path;
  cab.CABFileHandle = fd.Get();
  if (cab.GetContents() != 0) {
    Check(cab.CABFileContents.Count() == 0 || !cab.LastError().empty());
    return 0;
  }
  // The listed entries by their confined names (the last of a name wins).
  std::map<std::string, int64_t> listed;
  for (int i = 0; i < cab.CABFileContents.Count(); ++i) {
    const auto parts = TCABFile::SafeNameParts(cab.CABFileContents.Items(i).Name);
    std::string name;
    for (const auto& p : parts) name += (name.empty() ? "" : "/") + p;
    if (!name.empty()) listed[name] = cab.CABFileContents.Items(i).Size;
  }
  cab.CABFileContents.SelectAll();
  cab.TargetPath = root + "/out";
  const bool ok = cab.ExtractSelected();

  for (const auto& e : fs::directory_iterator(root))
    Check(e.path().filename() == "out" || e.path().filename() == "outside");
  std::string keep;
  Check(ReadFileBytes(root + "/outside/keep", keep) && keep == "keep");
  Check(std::distance(fs::directory_iterator(root + "/outside"), fs::directory_iterator()) == 1);
  for (auto it = fs::recursive_directory_iterator(root + "/out"); it != fs::recursive_directory_iterator();
       ++it) {
    Check(!it->is_symlink());
    if (!it->is_regular_file()) continue;
    const std::string name = fs::relative(it->path(), root + "/out").string();
    const auto found = listed.find(name);
    Check(found != listed.end());
    if (ok) Check(static_cast<int64_t>(it->file_size()) == found->second);
  }
  return 0;
}
