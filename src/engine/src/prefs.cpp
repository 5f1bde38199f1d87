/*
 * Keeps typed preferences in memory and mirrors them to one JSON file. Construction loads the
 * file; after that the getters and setters touch only the map, and a setter or delete marks the
 * store dirty only when it changes something. Save writes the whole map to a temporary file and
 * renames it over the real one, and the destructor calls it for changes still unsaved. A file that
 * cannot be used is moved out of the way and the store starts empty, so callers get their defaults
 * instead of an error. Nothing here locks, so callers must not use one store from several threads
 * at once.
 */
#include "engine/prefs.hpp"

#include "engine/test_reset.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/log.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#endif

namespace engine {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kFormatVersion = 1;
// 1048576 bytes: a file of exactly that size is still read, one byte more is set aside unread.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;
// Save names its temporary files with this and RemoveStaleTemporaries finds them by it, so both
// must use the same text.
constexpr const char* kTempInfix = ".tmp-";

std::string ErrnoText(int err) { return std::strerror(err); }

// mkdir -p with 0700 for every folder it creates: preferences are private.
bool MakePrivateDirectories(const fs::path& dir, std::string& error) {
  // Grows the path one part at a time: for /home/a/.config it tries /home, /home/a, then
  // /home/a/.config. Folders that already exist keep their mode.
  fs::path partial;
  for (const fs::path& part : dir) {
    partial /= part;
    // The root cannot be created, and a trailing slash yields an empty last part.
    if (part == partial.root_path() || part.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot create " + partial.string() + ": " + ErrnoText(errno);
      return false;
    }
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the final path still has
  // to be proved a folder.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = dir.string() + " is not a folder";
    return false;
  }
  return true;
}

// One write may take only part of the data, so this loops until nothing is left. On false, errno
// still holds the reason for the caller.
bool WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// A function-local static exists from its first use, so it is ready even during static
// initialisation. Resetting the slot runs the destructor, which saves unsaved changes to the old
// store's own folder.
std::unique_ptr<Prefs>& DefaultSlot() {
  static std::unique_ptr<Prefs> slot;
  return slot;
}

// A test that points XDG_CONFIG_HOME elsewhere gets a store read from there.
const bool kDefaultReset = engine::testing::RegisterReset([] { DefaultSlot().reset(); });

}  // namespace

Prefs::Prefs() : Prefs(DefaultDirectory()) {}

// The folder need not exist yet: Load then finds no file and leaves the store empty, and the first
// Save with changes creates it.
Prefs::Prefs(fs::path directory) : dir_(std::move(directory)) { Load(); }

Prefs::~Prefs() {
  if (dirty_) Save();
}

fs::path Prefs::FilePath() const { return dir_ / kFileName; }

// Tries XDG_CONFIG_HOME, HOME, the user database and the working directory, in that order.
// XDG_CONFIG_HOME=/cfg gives /cfg/gomoku, while HOME=/home/a alone gives /home/a/.config/gomoku.
fs::path Prefs::DefaultDirectory() {
  // XDG base directories must be absolute; a relative value is ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "gomoku";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
  }
  if (home && *home) return fs::path(home) / ".config" / "gomoku";
  log::Warning("No home folder is known; preferences are kept in ./.gomoku");
  return fs::path(".gomoku");
}

// The environment is read when the store is created, not on each call. The reference dies when
// SetDefault or a test reset replaces the store, so don't keep it across either.
Prefs& Prefs::Default() {
  auto& slot = DefaultSlot();
  if (!slot) slot = std::make_unique<Prefs>();
  return *slot;
}

// The replaced store is destroyed here and saves its pending changes. Passing null makes the next
// Default() build a new store.
void Prefs::SetDefault(std::unique_ptr<Prefs> prefs) { DefaultSlot() = std::move(prefs); }

// A key stored with another type counts as absent, here and in the other getters: nothing is
// converted, so GetFloat on an int 3 returns the default.
std::string Prefs::GetString(std::string_view key, std::string_view defaultValue) const {
  auto it = entries_.find(key);
  if (it != entries_.end())
    if (auto* v = std::get_if<std::string>(&it->second)) return *v;
  return std::string(defaultValue);
}

int Prefs::GetInt(std::string_view key, int defaultValue) const {
  auto it = entries_.find(key);
  if (it != entries_.end())
    if (auto* v = std::get_if<int>(&it->second)) return *v;
  return defaultValue;
}

float Prefs::GetFloat(std::string_view key, float defaultValue) const {
  auto it = entries_.find(key);
  if (it != entries_.end())
    if (auto* v = std::get_if<float>(&it->second)) return *v;
  return defaultValue;
}

void Prefs::SetString(std::string_view key, std::string value) { Set(key, std::move(value)); }
void Prefs::SetInt(std::string_view key, int value) { Set(key, value); }

void Prefs::SetFloat(std::string_view key, float value) {
  // JSON has no NaN or infinity; they would be written as null and skipped by the next Load. The
  // previous value stays.
  if (!std::isfinite(value)) {
    log::Warning("Preference " + std::string(key) + " not set: the value is not a finite number");
    return;
  }
  Set(key, value);
}

void Prefs::Set(std::string_view key, Value value) {
  auto it = entries_.find(key);
  // A change of type counts as a change of value, so int 1 replaced by float 1.0 is stored.
  // Setting an equal value leaves dirty_ alone and spares a disk write.
  if (it == entries_.end()) {
    entries_.emplace(std::string(key), std::move(value));
  } else if (it->second != value) {
    it->second = std::move(value);
  } else {
    return;
  }
  dirty_ = true;
}

bool Prefs::HasKey(std::string_view key) const { return entries_.find(key) != entries_.end(); }

void Prefs::DeleteKey(std::string_view key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  entries_.erase(it);
  dirty_ = true;
}

void Prefs::DeleteAll() {
  if (entries_.empty()) return;
  entries_.clear();
  dirty_ = true;
}

// Moves the unusable file away so that a later Save does not overwrite what the user may want to
// recover. dirty_ is not set, so no new file appears until a preference changes.
void Prefs::SetAside(std::string_view reason) {
  entries_.clear();
  const fs::path file = FilePath();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  std::string target = file.string() + ".corrupt-" + std::to_string(now);
  std::error_code ec;
  // Two failures in the same second would share a name, so a counter follows: .corrupt-1700, then
  // .corrupt-1700-1, up to -99.
  for (int n = 1; fs::exists(target, ec) && n < 100; ++n)
    target = file.string() + ".corrupt-" + std::to_string(now) + "-" + std::to_string(n);
  fs::rename(file, target, ec);
  if (ec) {
    log::Warning("Preferences file " + file.string() + " " + std::string(reason) +
                 "; defaults are used (it could not be set aside: " + ec.message() + ")");
  } else {
    log::Warning("Preferences file " + file.string() + " " + std::string(reason) + "; set aside as " +
                 fs::path(target).filename().string() + ", defaults are used");
  }
}

void Prefs::RemoveStaleTemporaries() const {
  // A crash between creating the temporary file and the rename leaves it
  // behind; the real file is intact, so the leftover can go. Young ones may
  // belong to another running copy of the game and are left alone.
  std::error_code ec;
  const std::string prefix = std::string(kFileName) + kTempInfix;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  // The error-code forms keep a missing or unreadable folder from throwing; the loop just ends.
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    if (name.rfind(prefix, 0) != 0) continue;
    std::error_code timeEc;
    const auto when = fs::last_write_time(it->path(), timeEc);
    if (!timeEc && when < cutoff) fs::remove(it->path(), timeEc);
  }
}

void Prefs::Load() {
  // Cleared first, so every early return below leaves an empty store with nothing to save.
  entries_.clear();
  dirty_ = false;
  RemoveStaleTemporaries();
  const fs::path file = FilePath();

  std::error_code ec;
  const auto status = fs::status(file, ec);
  // A path that cannot be examined, for example for lack of permission, is treated the same way
  // and left untouched.
  if (ec || status.type() == fs::file_type::not_found) return;  // a first start
  if (status.type() != fs::file_type::regular) {
    SetAside("is not a regular file");
    return;
  }
  const auto size = fs::file_size(file, ec);
  if (!ec && size > kMaxFileBytes) {
    SetAside("is too large");
    return;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    SetAside("cannot be read (" + ErrnoText(errno) + ")");
    return;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    SetAside("cannot be read");
    return;
  }

  // With exceptions off, bad syntax comes back as a discarded value. An empty file ends up here
  // too.
  const json doc = json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    SetAside("is not valid JSON");
    return;
  }
  const auto version = doc.is_object() ? doc.find("version") : doc.end();
  const auto entries = doc.is_object() ? doc.find("entries") : doc.end();
  // The order of these tests matters: an iterator is dereferenced only once it is known not to be
  // the end, and get runs only on an integer. A file with version 2 is set aside as well.
  if (!doc.is_object() || version == doc.end() || !version->is_number_integer() ||
      version->get<long long>() != kFormatVersion || entries == doc.end() || !entries->is_object()) {
    SetAside("is not in the expected format");
    return;
  }

  // One bad entry costs only itself.
  int skipped = 0;
  for (auto it = entries->begin(); it != entries->end(); ++it) {
    const json& e = it.value();
    const auto type = e.is_object() ? e.find("type") : e.end();
    const auto value = e.is_object() ? e.find("value") : e.end();
    if (type == e.end() || value == e.end() || !type->is_string()) {
      ++skipped;
      continue;
    }
    const std::string& t = type->get_ref<const std::string&>();
    // The declared type and the JSON value must agree: "int" with 1.5 is skipped, while "float"
    // with 2 loads as 2.0.
    if (t == "string" && value->is_string()) {
      entries_.emplace(it.key(), value->get<std::string>());
    } else if (t == "int" && value->is_number_integer()) {
      // The parser stores non-negative integers as unsigned, and each kind is compared in its own
      // type. Read as long long, 18446744073709551615 would become -1 and seem to fit.
      const bool fits = value->is_number_unsigned()
                            ? value->get<unsigned long long>() <= std::numeric_limits<int>::max()
                            : value->get<long long>() >= std::numeric_limits<int>::min() &&
                                  value->get<long long>() <= std::numeric_limits<int>::max();
      if (fits) entries_.emplace(it.key(), static_cast<int>(value->get<long long>()));
      else ++skipped;
    } else if (t == "float" && value->is_number()) {
      const double d = value->get<double>();
      // Checked before the cast, because converting a double beyond the float range, such as 1e39,
      // is undefined.
      if (std::isfinite(d) && std::fabs(d) <= std::numeric_limits<float>::max())
        entries_.emplace(it.key(), static_cast<float>(d));
      else
        ++skipped;
    } else {
      ++skipped;
    }
  }
  // Skipping does not mark the store dirty: the damaged entries stay in the file until a later
  // change makes Save rewrite it without them.
  if (skipped > 0)
    log::Warning("Preferences file " + file.string() + ": " + std::to_string(skipped) +
                 " damaged entries were skipped");
}

// Returns true without touching the disk when nothing changed. Any failure leaves dirty_ set, so a
// later call or the destructor tries again.
bool Prefs::Save() {
  if (!dirty_) return true;
  const fs::path file = FilePath();
  auto fail = [&](const std::string& why) {
    log::Warning("Preferences could not be saved to " + file.string() + ": " + why);
    return false;
  };

  std::string error;
  if (!MakePrivateDirectories(dir_, error)) return fail(error);

  json entries = json::object();
  for (const auto& [key, value] : entries_) {
    json e;
    if (auto* s = std::get_if<std::string>(&value)) {
      e["type"] = "string";
      e["value"] = *s;
    } else if (auto* i = std::get_if<int>(&value)) {
      e["type"] = "int";
      e["value"] = *i;
    } else {
      e["type"] = "float";
      e["value"] = static_cast<double>(std::get<float>(value));  // exact, so it reads back the same
    }
    entries[key] = std::move(e);
  }
  // Keys and values are arbitrary text: replace invalid UTF-8 rather than throw.
  const std::string text =
      json{{"version", kFormatVersion}, {"entries", std::move(entries)}}.dump(2, ' ', false,
                                                                              json::error_handler_t::replace) +
      "\n";

  // The temporary file sits in the same folder, because rename can replace a file in one step only
  // within one file system. mkstemp fills in the X characters with a unique name and opens the
  // file for its owner alone.
  std::string tmp = file.string() + kTempInfix + "XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return fail(ErrnoText(errno));
  // The data must reach the disk before the rename, or a power cut could leave the real name on an
  // incomplete file.
  const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
  // Kept now because close may overwrite errno.
  const int writeErr = errno;
  // close comes first in the test so the descriptor is released even after a failed write; it can
  // also report a late write error.
  if (::close(fd) != 0 || !written) {
    ::unlink(tmp.c_str());
    return fail(ErrnoText(written ? errno : writeErr));
  }
  // Readers see either the whole old file or the whole new one.
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(ErrnoText(err));
  }
  // Make the rename itself durable.
  if (const int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
#ifdef __EMSCRIPTEN__
  // In the browser the folder is a copy of IndexedDB, written back on request.
  EM_ASM({ if (Module.gomokuPersist) Module.gomokuPersist(); });
#endif
  dirty_ = false;
  return true;
}

}  // namespace engine
