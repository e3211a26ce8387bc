#include "core/state.h"

#include "core/beneath.h"
#include "core/json-events.h"
#include "core/json-scan.h"
#include "core/json-text.h"
#include "core/scan.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarvel::core {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kStateFile = "state.json";
constexpr const char* kTempFile = "state.json.tmp";

// ---- Text form -------------------------------------------------------------

// Where the text goes: kept whole in `text`, or, with a file, handed to it in
// pieces of about kPiece bytes so that a large record is never held whole.
class TextOut {
 public:
  static constexpr std::size_t kPiece = 256 * 1024;

  TextOut() = default;
  explicit TextOut(int fd) : fd_(fd) { text.reserve(kPiece + 4096); }

  std::string text;

  // Called between pieces of the text; writes what has gathered once it
  // fills a piece. After a failed write the rest is dropped.
  void piece_done() {
    if (fd_ >= 0 && text.size() >= kPiece) flush();
  }

  // Writes the rest; the errno of the first failed write, or 0.
  [[nodiscard]] int finish() {
    if (fd_ >= 0) flush();
    return error_;
  }

 private:
  void flush() {
    std::string_view left = text;
    while (error_ == 0 && !left.empty()) {
      const ssize_t put = ::write(fd_, left.data(), left.size());
      if (put >= 0) {
        left.remove_prefix(static_cast<std::size_t>(put));
      } else if (errno != EINTR) {
        error_ = errno;
      }
    }
    text.clear();
  }

  int fd_ = -1;
  int error_ = 0;
};

void append_indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

void append_key(std::string& out, int level, std::string_view key) {
  append_indent(out, level);
  append_json_string(out, key);
  out += ": ";
}

void append_text_member(std::string& out, std::string_view key, std::string_view value) {
  append_key(out, 1, key);
  append_json_string(out, value);
  out += ",\n";
}

void append_args(std::string& out, const std::vector<std::string>& args) {
  append_key(out, 1, "args");
  if (args.empty()) {
    out += "[],\n";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < args.size(); ++i) {
    append_indent(out, 2);
    append_json_string(out, args[i]);
    out += i + 1 < args.size() ? ",\n" : "\n";
  }
  append_indent(out, 1);
  out += "],\n";
}

void append_files(TextOut& text_out, const RecordedFileSource& files) {
  std::string& out = text_out.text;
  append_key(out, 1, "files");
  out += "{";
  bool first = true;
  files([&](const FileRecordView& file) {
    out += first ? "\n" : ",\n";
    first = false;
    append_key(out, 2, file.path);
    out += "{\n";
    append_key(out, 3, "size");
    append_decimal(out, file.size);
    out += ",\n";
    append_key(out, 3, "sha256");
    append_json_string(out, file.sha256);
    out += ",\n";
    append_key(out, 3, "mtime");
    append_decimal(out, file.mtime);
    out += '\n';
    append_indent(out, 2);
    out += "}";
    text_out.piece_done();
  });
  if (first) {
    out += "},\n";
    return;
  }
  out += "\n";
  append_indent(out, 1);
  out += "},\n";
}

// The files of a record held whole, as a source.
RecordedFileSource files_of(const InstallState& state) {
  return [&state](const std::function<void(const FileRecordView&)>& visit) {
    for (const auto& [path, file] : state.files) visit(FileRecordView{path, file.size, file.sha256, file.mtime});
  };
}

void write_state_text(TextOut& text_out, const InstallState& state, const RecordedFileSource& files) {
  std::string& out = text_out.text;
  out += "{\n";
  append_text_member(out, "game", state.game);
  append_text_member(out, "branch", state.branch);
  append_text_member(out, "build_id", state.build_id);
  append_text_member(out, "version", state.version);
  append_text_member(out, "executable", state.executable);
  append_args(out, state.args);
  append_files(text_out, files);
  append_key(out, 1, "complete");
  out += state.complete ? "true" : "false";
  out += "\n}";
}

// ---- Strict reader ---------------------------------------------------------

// Exact value of a decimal integer text, or nothing when it is not plain
// digits, has a leading zero or exceeds 2^128 - 1.
std::optional<uint128> parse_u128(std::string_view digits) {
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  constexpr uint128 kMax = ~uint128{0};
  uint128 value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// What the next JSON value fills.
enum class Slot {
  Game,
  Branch,
  BuildId,
  Version,
  Executable,
  Args,
  Files,
  Complete,
  Size,
  Sha256,
  Mtime,
  Unknown,
};

constexpr Slot kTopOrder[] = {Slot::Game,       Slot::Branch, Slot::BuildId, Slot::Version,
                              Slot::Executable, Slot::Args,   Slot::Files,   Slot::Complete};
constexpr Slot kFileOrder[] = {Slot::Size, Slot::Sha256, Slot::Mtime};

constexpr unsigned bit(Slot slot) { return 1U << static_cast<unsigned>(slot); }

constexpr unsigned kTopRequired = bit(Slot::Game) | bit(Slot::Branch) | bit(Slot::BuildId) | bit(Slot::Version) |
                                  bit(Slot::Executable) | bit(Slot::Files);
constexpr unsigned kFileRequired = bit(Slot::Size) | bit(Slot::Sha256) | bit(Slot::Mtime);

Slot top_slot(std::string_view key) {
  if (key == "game") return Slot::Game;
  if (key == "branch") return Slot::Branch;
  if (key == "build_id") return Slot::BuildId;
  if (key == "version") return Slot::Version;
  if (key == "executable") return Slot::Executable;
  if (key == "args") return Slot::Args;
  if (key == "files") return Slot::Files;
  if (key == "complete") return Slot::Complete;
  return Slot::Unknown;
}

Slot file_slot(std::string_view key) {
  if (key == "size") return Slot::Size;
  if (key == "sha256") return Slot::Sha256;
  if (key == "mtime") return Slot::Mtime;
  return Slot::Unknown;
}

// Maps the parser's events onto an InstallState, refusing anything outside
// the record's shape. Every callback returns false to stop at the first fault.
class StateReader : public JsonEventBase {
 public:
  // Files go to `sink` when one is given, else into the state's map.
  explicit StateReader(const RecordedFileSink* sink) : sink_(sink) {}

  [[nodiscard]] bool finished() const { return finished_; }
  [[nodiscard]] InstallState take() { return std::move(state_); }

  bool null() { return scalar(Kind::Other); }
  bool boolean(bool value) {
    bool_ = value;
    return scalar(Kind::Bool);
  }
  bool number_integer(number_integer_t /*value*/) { return scalar(Kind::Other); }
  bool number_unsigned(number_unsigned_t value) {
    unsigned_ = value;
    return scalar(Kind::Unsigned);
  }
  bool number_float(number_float_t /*value*/, const string_t& raw) {
    raw_ = &raw;
    return scalar(Kind::Float);
  }
  bool string(string_t& value) {
    string_ = &value;
    return scalar(Kind::String);
  }
  bool binary(binary_t& /*value*/) { return false; }

  bool start_object(std::size_t /*size*/) { return open(true); }
  bool start_array(std::size_t /*size*/) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& key) {
    Frame& frame = frames_.back();
    switch (frame.kind) {
      case FrameKind::Skip: return true;
      case FrameKind::Files: path_ = key; return true;
      case FrameKind::TopObject:
      case FrameKind::FileObject: {
        const Slot slot = frame.kind == FrameKind::TopObject ? top_slot(key) : file_slot(key);
        if (slot != Slot::Unknown) {
          if ((frame.seen & bit(slot)) != 0) return false;
          frame.seen |= bit(slot);
        }
        frame.pending = slot;
        return true;
      }
      default: return false;
    }
  }

 private:
  enum class Kind { String, Unsigned, Float, Bool, Other };
  enum class FrameKind { TopObject, TopArray, Args, Files, FileObject, FileArray, Skip };

  struct Frame {
    FrameKind kind;
    Slot pending = Slot::Unknown;  // objects: the member whose value comes next
    unsigned seen = 0;             // objects: known members met so far
    std::size_t count = 0;         // arrays: elements met so far; skip: nesting depth
  };

  // The slot of the value that starts now, or nothing when no value may stand
  // here. Counts array elements as it goes.
  std::optional<Slot> next_slot() {
    Frame& frame = frames_.back();
    switch (frame.kind) {
      case FrameKind::TopObject:
      case FrameKind::FileObject: return frame.pending;
      case FrameKind::TopArray:
        if (frame.count >= std::size(kTopOrder)) return std::nullopt;
        return kTopOrder[frame.count++];
      case FrameKind::FileArray:
        if (frame.count >= std::size(kFileOrder)) return std::nullopt;
        return kFileOrder[frame.count++];
      default: return std::nullopt;
    }
  }

  bool scalar(Kind kind) {
    if (frames_.empty()) return false;  // the top-level value must be a record
    Frame& frame = frames_.back();
    if (frame.kind == FrameKind::Skip) return true;
    if (frame.kind == FrameKind::Args) {
      if (kind != Kind::String) return false;
      state_.args.push_back(*string_);
      return true;
    }
    const auto slot = next_slot();
    if (!slot) return false;
    switch (*slot) {
      case Slot::Game: return take_text(kind, state_.game);
      case Slot::Branch: return take_text(kind, state_.branch);
      case Slot::BuildId: return take_text(kind, state_.build_id);
      case Slot::Version: return take_text(kind, state_.version);
      case Slot::Executable: return take_text(kind, state_.executable);
      case Slot::Sha256: return take_text(kind, file_.sha256);
      case Slot::Complete:
        if (kind != Kind::Bool) return false;
        state_.complete = bool_;
        return true;
      case Slot::Size:
        if (kind != Kind::Unsigned) return false;
        file_.size = unsigned_;
        return true;
      case Slot::Mtime: {
        if (kind == Kind::Unsigned) {
          file_.mtime = unsigned_;
          return true;
        }
        if (kind != Kind::Float) return false;
        const auto exact = parse_u128(*raw_);
        if (!exact) return false;
        file_.mtime = *exact;
        return true;
      }
      case Slot::Unknown: return true;
      case Slot::Args:
      case Slot::Files: return false;
    }
    return false;
  }

  // Copied rather than moved: the parser's buffer has room to spare, and it
  // keeps that buffer for the next value.
  bool take_text(Kind kind, std::string& target) {
    if (kind != Kind::String) return false;
    target = *string_;
    return true;
  }

  bool open(bool object) {
    if (frames_.empty()) {
      if (finished_) return false;
      frames_.push_back({object ? FrameKind::TopObject : FrameKind::TopArray});
      return true;
    }
    Frame& frame = frames_.back();
    if (frame.kind == FrameKind::Skip) {
      ++frame.count;
      return true;
    }
    if (frame.kind == FrameKind::Args) return false;
    if (frame.kind == FrameKind::Files) {
      file_ = LocalFile{};
      frames_.push_back({object ? FrameKind::FileObject : FrameKind::FileArray});
      return true;
    }
    const auto slot = next_slot();
    if (!slot) return false;
    switch (*slot) {
      case Slot::Unknown: frames_.push_back({FrameKind::Skip, Slot::Unknown, 0, 1}); return true;
      case Slot::Args:
        if (object) return false;
        frames_.push_back({FrameKind::Args});
        return true;
      case Slot::Files:
        if (!object) return false;
        frames_.push_back({FrameKind::Files});
        return true;
      default: return false;
    }
  }

  bool close() {
    Frame& frame = frames_.back();
    switch (frame.kind) {
      case FrameKind::Skip:
        if (--frame.count > 0) return true;
        break;
      case FrameKind::TopObject:
        if ((frame.seen & kTopRequired) != kTopRequired) return false;
        break;
      case FrameKind::TopArray:
        if (frame.count < std::size(kTopOrder) - 1) return false;
        break;
      case FrameKind::FileObject:
        if ((frame.seen & kFileRequired) != kFileRequired) return false;
        break;
      case FrameKind::FileArray:
        if (frame.count != std::size(kFileOrder)) return false;
        break;
      case FrameKind::Args:
      case FrameKind::Files: break;
    }
    const FrameKind kind = frame.kind;
    frames_.pop_back();
    if (kind == FrameKind::FileObject || kind == FrameKind::FileArray) {
      // The record is written in path order, so each path belongs at the end.
      if (sink_ != nullptr) {
        (*sink_)(std::move(path_), std::move(file_));
        path_.clear();
      } else {
        state_.files.insert_or_assign(state_.files.end(), std::move(path_), std::move(file_));
      }
    }
    if (frames_.empty()) finished_ = true;
    return true;
  }

  const RecordedFileSink* sink_;
  InstallState state_;
  LocalFile file_;
  std::string path_;
  std::vector<Frame> frames_;
  bool finished_ = false;

  // The payload of the scalar event being handled.
  bool bool_ = false;
  std::uint64_t unsigned_ = 0;
  const string_t* raw_ = nullptr;
  string_t* string_ = nullptr;
};

// ---- Files -----------------------------------------------------------------

// A file read in pieces of kPiece bytes, for the parser to take byte by byte,
// so that a large record is never held whole as text.
class PieceReader {
 public:
  static constexpr std::size_t kPiece = 64 * 1024;

  explicit PieceReader(int fd) : fd_(fd), buffer_(std::make_unique<char[]>(kPiece)) {}

  // Whether a byte is at hand; reads the next piece when the last one is used up.
  bool available() {
    if (pos_ < end_) return true;
    if (done_) return false;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_.get(), kPiece);
      if (got > 0) {
        pos_ = 0;
        end_ = static_cast<std::size_t>(got);
        return true;
      }
      if (got < 0 && errno == EINTR) continue;
      failed_ = got < 0;
      done_ = true;
      return false;
    }
  }

  // True when the file begins with `prefix`. Reads no further than the first
  // piece, or to the end when the file is shorter than the prefix.
  bool starts_with(std::string_view prefix) {
    while (available() && end_ - pos_ < prefix.size() && end_ < kPiece) {
      const ssize_t got = ::read(fd_, buffer_.get() + end_, kPiece - end_);
      if (got > 0) {
        end_ += static_cast<std::size_t>(got);
      } else if (got == 0 || errno != EINTR) {
        failed_ = got < 0;
        break;
      }
    }
    return std::string_view(buffer_.get() + pos_, end_ - pos_).starts_with(prefix);
  }

  // The bytes not taken yet of the current piece, else the next piece; false
  // at the end of the file.
  bool next_piece(const char*& begin, const char*& end) {
    if (!available()) return false;
    begin = buffer_.get() + pos_;
    end = buffer_.get() + end_;
    pos_ = end_;
    return true;
  }
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool done_ = false;
  bool failed_ = false;
};

// The pieces of a PieceReader as the JSON reader's input.
struct PieceInput {
  explicit PieceInput(PieceReader& reader) : reader(reader) {}
  bool more() { return reader.next_piece(p, end); }

  PieceReader& reader;
  const char* p = nullptr;
  const char* end = nullptr;
};

// The record below the game directory `root`; a link, FIFO or anything else
// that is not a plain file counts as no record.
std::optional<InstallState> read_state_file(int root, const RecordedFileSink* sink) {
  struct stat info {};
  const auto file = open_regular_beneath(root, std::string(kStateFolder) + "/" + kStateFile, info);
  if (!file) return std::nullopt;
  PieceReader reader(file->get());
  StateReader state_reader(sink);
  bool ok = false;
  // The reader would pass over a UTF-8 byte-order mark; the record never has one.
  if (!reader.starts_with("\xEF\xBB\xBF")) {
    PieceInput input(reader);
    try {
      ok = scan_json(input, state_reader) && state_reader.finished();
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (!ok || reader.failed()) return std::nullopt;
  return state_reader.take();
}

// Creates `dir` and every missing folder above it. An existing folder is
// fine; anything else in the way is the error of the failed creation.
expected<void, IoError> create_dir_all(const fs::path& dir) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error == ENOENT && !dir.parent_path().empty() && dir.parent_path() != dir) {
    if (auto parent = create_dir_all(dir.parent_path()); !parent) return parent;
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    error = errno;
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return unexpected(IoError::from_errno(error));
}

// Writes the record as a fresh `state.json.tmp` in the state folder.
expected<void, IoError> write_state_file(int state_folder, const InstallState& state, const RecordedFileSource& files) {
  auto file = create_file_at(state_folder, kTempFile);
  if (!file) return unexpected(std::move(file).error());
  TextOut out(file->get());
  write_state_text(out, state, files);
  if (const int error = out.finish(); error != 0) return unexpected(IoError::from_errno(error));
  if (const int error = file->close(); error != 0) return unexpected(IoError::from_errno(error));
  return {};
}

}  // namespace

std::string install_state_text(const InstallState& state) {
  TextOut out;
  write_state_text(out, state, files_of(state));
  return std::move(out.text);
}

std::optional<InstallState> load_install_state(const fs::path& game_dir) {
  const auto root = open_folder(game_dir);
  if (!root) return std::nullopt;
  return read_state_file(root->get(), nullptr);
}

std::optional<InstallState> load_install_state(const fs::path& game_dir, const RecordedFileSink& sink) {
  const auto root = open_folder(game_dir);
  if (!root) return std::nullopt;
  return read_state_file(root->get(), &sink);
}

expected<void, IoError> save_install_state(const fs::path& game_dir, const InstallState& state) {
  return save_install_state(game_dir, state, files_of(state));
}

expected<void, IoError> save_install_state(const fs::path& game_dir, const InstallState& state,
                                           const RecordedFileSource& files) {
  if (auto made = create_dir_all(game_dir); !made) return made;
  auto root = open_folder(game_dir);
  if (!root) return unexpected(std::move(root).error());
  auto folder = make_folders_beneath(root->get(), kStateFolder);
  if (!folder) return unexpected(std::move(folder).error());
  if (auto written = write_state_file(folder->get(), state, files); !written) return written;
  // The rename replaces the name itself, a link there included.
  if (::renameat(folder->get(), kTempFile, folder->get(), kStateFile) != 0) {
    return unexpected(IoError::from_errno(errno));
  }
  return {};
}

}  // namespace quarvel::core
