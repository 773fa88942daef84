#include "fuzz/headers_target.h"

#include <memory>
#include <vector>

#include "exe/kind_detection.h"
#include "position/start_positions.h"
#include "support/halt.h"
#include "testlib/fake_platform.h"

namespace corvelan::fuzz {

namespace {
constexpr const char* ImagePath = "/work/A.EXE";
constexpr int Returned = -1;
}  // namespace

std::string HeadersViolation(const std::uint8_t* data, std::size_t size) {
  testing::FakePlatform platform;
  platform.env["CORVELAN_CONSOLE"] = "dos";
  platform.addFile(ImagePath, std::vector<std::uint8_t>(data, data + size));
  ConsoleState console(platform);
  // The messages too, since they format the computed positions.
  console.ExtendedOutput = true;
  FileState files;
  files.FileTable = std::make_unique<FileTableType>();
  const Settings settings;
  FileSlot& slot = files.Slot(1);

  int code = Returned;
  try {
    files.FileCount = 1;
    slot.File.open(console, ImagePath);
    files.OpenedCount = 1;
    DetectKinds(console, files, settings);
    SetStartPositions(console, files, settings);
  } catch (const RunHalt& halt) {
    code = halt.Code;
  }
  const std::int32_t start = slot.File.Position;
  const ExeKind kind = files.CommonKind;
  if (kind == PortableExe) slot.ObjectTable.done();
  slot.File.close();

  if (code != Returned && code != exit_code::Fatal && code != io::DiskReadError) {
    return "ended with " + std::to_string(code);
  }
  if (platform.openHandles() != 0) return "file handle left open";
  // These kinds refuse an entry outside the file, so a start there is a miscomputation;
  // only an NE entry in segment 0 stands for "none" and starts in front of the file.
  const std::int32_t lowest = kind == NewExe ? -1 : 0;
  if (code == Returned && (kind == NewExe || kind == PortableExe) &&
      (start < lowest || start > static_cast<std::int64_t>(size))) {
    return "start " + std::to_string(start) + " outside an image of " + std::to_string(size);
  }
  return {};
}

}  // namespace corvelan::fuzz
