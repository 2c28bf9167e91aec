// The board file's text and file: read as the key table shapes it, then
// onto the platform's board; the file itself read without blocking and
// within its size limit.
#include "BoardFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "BoardReader.h"
#include "MessageText.h"
#include "StrictJson.h"

namespace cli {

BoardFileError::BoardFileError(const std::string& file, const std::string& key,
                               const std::string& reason)
    : std::runtime_error(OneLine(file) + ": " +
                         (key.empty() ? std::string() : OneLine(key) + ": ") + OneLine(reason)),
      file_(OneLine(file)),
      key_(OneLine(key)),
      reason_(OneLine(reason)) {}

namespace {

// Largest board file read: far above any real board (a 1 MiB variable given
// byte by byte fits), far below what would exhaust memory.
constexpr size_t kMaxBoardFileBytes = 16u << 20;
// No board key takes a longer array.
constexpr size_t kMaxArrayValues = 16;
// Tables of more members than this are kept packed.
constexpr uint64_t kPackedAbove = 0x100;
// Places of the shape beyond the key table's: within a value.
constexpr int kWithinValue = -2;

// What the reader keeps of a board document: the keys of the key table,
// tables no longer than the numbers they can name, and of a value only
// what the reader looks at (a short array of scalars). An unknown key is
// refused where it stands, before anything under it takes memory.
class BoardShape : public DocumentShape {
 public:
  ShapeStep Member(int parent, const std::string& key, size_t members) const override {
    ShapeStep step;
    if (parent == kWithinValue || IsShape(parent, KeyShape::Value)) {
      step.keep = false;  // an object as a value: the reader refuses it by its type alone
      return step;
    }
    const std::optional<BoardKey> parentKey = KeyOf(parent);
    if (parentKey && KeyInfo(*parentKey).shape == KeyShape::Table &&
        members >= KeyInfo(*parentKey).maxMembers) {
      const BoardKeyInfo& member = KeyInfo(*ChildKey(parentKey, "*"));
      step.refusal = "holds more than " + std::to_string(KeyInfo(*parentKey).maxMembers) +
                     " members, more than the " + member.what + "s it can name";
      return step;
    }
    const std::optional<BoardKey> child = ChildKey(parentKey, key);
    if (!child) {
      std::string list;
      for (const std::string& name : ChildNames(parentKey))
        list += (list.empty() ? "" : ", ") + name;
      step.refusal = "unknown key (expected one of: " + list + ")";
      return step;
    }
    step.place = static_cast<int>(*child);
    // A table that may hold more than a few hundred members is kept packed.
    step.packed =
        KeyInfo(*child).shape == KeyShape::Table && KeyInfo(*child).maxMembers > kPackedAbove;
    return step;
  }

  ShapeStep Element(int parent, size_t index) const override {
    ShapeStep step;
    step.place = kWithinValue;
    if (parent == kWithinValue) {
      step.keep = false;  // an array within an array: the reader refuses it by its type alone
    } else if (index >= kMaxArrayValues) {
      step.refusal = "an array of more than " + std::to_string(kMaxArrayValues) +
                     " values (no board key takes one)";
    }
    return step;
  }

 private:
  static std::optional<BoardKey> KeyOf(int place) {
    if (place < 0) return std::nullopt;
    return static_cast<BoardKey>(place);
  }
  static bool IsShape(int place, KeyShape shape) {
    return place >= 0 && KeyInfo(static_cast<BoardKey>(place)).shape == shape;
  }
};

// "a directory", "a FIFO", ... for a file that is not a regular file.
std::string FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "an unknown kind of file";
}

const char* const kOutOfMemory = "reading the board needs more memory than this process may take";

}  // namespace

json ReadBoardDocument(const std::string& text, const std::string& file) {
  const BoardShape shape;
  json doc;
  if (const std::optional<DocumentError> e = ReadStrictJson(text, doc, &shape))
    throw BoardFileError(file, e->key, e->reason);
  return doc;
}

sim::Scenario ParseBoardText(const std::string& text, const std::string& file,
                             std::string* platform) try {
  json doc = ReadBoardDocument(text, file);
  struct TornDown {
    json& doc;
    ~TornDown() { TearDown(doc); }
  } tornDown{doc};
  Reader r(file);
  r.Object(doc, std::nullopt);
  const auto named = doc.find(KeyPath(BoardKey::Platform));
  const std::string name = named != doc.end() ? ReadPlatform(r, *named) : DefaultPlatform();
  if (platform != nullptr) *platform = name;
  const sim::Scenario base = PlatformBoard(name);
  sim::Scenario s = base;
  EntryKeys keys;
  ApplyBoard(r, doc, s, keys);
  CheckPartsAgainstPlatform(r, name, base.board, s.board, keys);
  if (const std::optional<sim::BoardConfigError> error = sim::ValidateBoardConfig(s.board))
    FailAtKey(r, *error, keys);
  CheckWindowsAgainstPlatform(r, name, base.board, s.board);
  return s;
} catch (const std::bad_alloc&) {
  throw BoardFileError(file, "", kOutOfMemory);
}

sim::Scenario LoadBoardFile(const std::string& path, std::string* platform) {
  if (path.empty()) {
    throw BoardFileError("\"\"", "",
                         "the board file path is empty (give none for the default board)");
  }
  const auto fail = [&](const std::string& reason) { throw BoardFileError(path, "", reason); };
  // Non-blocking, so that a FIFO without a writer is refused, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail("cannot open the file (" + std::string(std::strerror(errno)) + ")");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    fail("cannot read the file (" + std::string(std::strerror(errno)) + ")");
  if (!S_ISREG(st.st_mode)) fail("is " + FileKind(st.st_mode) + ", not a regular file");
  const std::string tooLarge =
      "is larger than the board file limit of " + std::to_string(kMaxBoardFileBytes) + " bytes";
  if (static_cast<uint64_t>(st.st_size) > kMaxBoardFileBytes) fail(tooLarge);
  // The file may have grown since fstat: the limit holds for what is read.
  std::string text;
  try {
    text.reserve(static_cast<size_t>(st.st_size));
    char chunk[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail("cannot read the file (" + std::string(std::strerror(errno)) + ")");
      if (n == 0) break;
      text.append(chunk, static_cast<size_t>(n));
      if (text.size() > kMaxBoardFileBytes) fail(tooLarge);
    }
  } catch (const std::bad_alloc&) {
    fail(kOutOfMemory);
  }
  return ParseBoardText(text, path, platform);
}

}  // namespace cli
