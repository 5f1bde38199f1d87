#pragma once
// The key-value preference store: string, integer and float entries read with
// a default, kept in one JSON file. Main thread only.
//
// Writes are atomic (temporary file in the same folder, fsync, rename), so a
// crash leaves either the old file or the new one. A file that cannot be read
// or parsed is renamed to "<file>.corrupt-<unix time>", a warning is logged and
// the store starts empty, so every getter answers its default.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace engine {

class Prefs {
 public:
  static constexpr const char* kFileName = "prefs.json";

  // The store in DefaultDirectory().
  Prefs();
  // The store in `directory` (created on the first save); used by tests.
  explicit Prefs(std::filesystem::path directory);
  // Saves pending changes.
  ~Prefs();
  Prefs(const Prefs&) = delete;
  Prefs& operator=(const Prefs&) = delete;

  // An entry of another type than asked for reads as the default.
  std::string GetString(std::string_view key, std::string_view defaultValue = {}) const;
  int GetInt(std::string_view key, int defaultValue = 0) const;
  float GetFloat(std::string_view key, float defaultValue = 0.0f) const;

  // Setting replaces an entry of any type. Non-finite floats are refused (logged).
  void SetString(std::string_view key, std::string value);
  void SetInt(std::string_view key, int value);
  void SetFloat(std::string_view key, float value);

  bool HasKey(std::string_view key) const;
  void DeleteKey(std::string_view key);
  void DeleteAll();

  // Writes the entries when they changed since the last save. False (with a
  // warning) when the file cannot be written; the entries stay in memory.
  bool Save();
  bool HasUnsavedChanges() const { return dirty_; }

  const std::filesystem::path& Directory() const { return dir_; }
  std::filesystem::path FilePath() const;

  // $XDG_CONFIG_HOME/gomoku when that is an absolute path, else ~/.config/gomoku.
  static std::filesystem::path DefaultDirectory();

  // The process-wide store the game uses, opened in DefaultDirectory() on first use.
  static Prefs& Default();
  // Replaces the process-wide store (the previous one saves and closes);
  // tests point it at a temporary folder. Null reopens the default on next use.
  static void SetDefault(std::unique_ptr<Prefs> prefs);

 private:
  using Value = std::variant<std::string, int, float>;

  void Load();
  void SetAside(std::string_view reason);
  void RemoveStaleTemporaries() const;
  void Set(std::string_view key, Value value);

  std::filesystem::path dir_;
  std::map<std::string, Value, std::less<>> entries_;
  bool dirty_ = false;
};

}  // namespace engine
