#pragma once
// Every user-visible text, the server's room type names and the preference keys,
// so that no screen spells one of its own.
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class GameStrings {
 public:
  // Room types offered by the game server.
  static inline const std::string SINGLE_PLAYER_ROOM = "SinglePlayerRoom";
  static inline const std::string MULTI_PLAYER_ROOM = "MultiPlayerRoom";

  // Dialog and game-over texts (spelling kept as shown to players).
  static inline const std::string MSG_CONFIRM_NETWORK = "This mode requires connect to server";
  static inline const std::string MSG_CONFIRM_QUIT_GAME = "Do you want to quit game ?";
  static inline const std::string MSG_JOINING_MATCH = "Joining match...";
  static inline const std::string MSG_JOIN_MATCH_ERROR = "Could not join this match. Plase try again.";
  // Refused joins told apart, when the server gives the reason.
  static inline const std::string MSG_JOIN_WRONG_PASSWORD = "Wrong password. Please check it and try again.";
  static inline const std::string MSG_JOIN_MATCH_FULL = "This match is full: someone joined it first.";
  static inline const std::string MSG_JOIN_MATCH_GONE = "This match is no longer open.";
  static inline const std::string MSG_CONFIRM_DISCARD_SETTINGS = "Leave without saving your changes?";
  // The single-player form's last choices (integers).
  static inline const std::string PREF_SP_PIECE_TYPE = "pref_sp_piece_type";
  static inline const std::string PREF_SP_AI_LEVEL = "pref_sp_ai_level";
  static inline const std::string PREF_SP_TURN_TIMEOUT = "pref_sp_turn_timeout";
  static inline const std::string MSG_CREATING_MATCH = "Creating match...";
  static inline const std::string MSG_CREATE_MATCH_ERROR = "Could not create this match. Plase try again.";
  static inline const std::string MSG_FETCH_DATA_FROM_SERVER = "Fetching data from server...";
  static inline const std::string MSG_NO_MATCH_FOUND = "No match found";
  static inline const std::string MSG_USERNAME_EMPTY_ERROR = "Username must not be empty";
  static inline const std::string MSG_ROOM_NAME_EMPTY_ERROR = "Room name must not be empty";
  static inline const std::string MSG_CONNECT_TO_SERVER_ERROR = "Can not connect to Server. Please try again.";
  static inline const std::string MSG_CONNECTED_TO_SERVER = "Connected to server";
  static inline const std::string MSG_CONNECTING_TO_SERVER = "Connecting to server...";
  static inline const std::string MSG_INPUT_PASSOWRD = "This is private match. Please input the password of this match.";
  static inline const std::string MSG_CONFIRM_EXIT_MATCH = "Do you want to exit match ?";
  static inline const std::string MSG_CONFIRM_SIGNIN_GPGS =
      "You must signin to google play game services to view leaderboard. Do you want to signin?";
  static inline const std::string MSG_GAME_WIN = "YOU WIN";
  static inline const std::string MSG_GAME_LOST = "YOU LOST";
  static inline const std::string MSG_GAME_DRAW = "GAME DRAW";
  static inline const std::string MSG_END_GAME = "END GAME";
  static inline const std::string MSG_WIN_COUNT_RESULT = "{0} - {1}";
  static inline const std::string MSG_OPENS = "{0} opens";
  static inline const std::string MSG_REVIEW_STEP = "Move {0} of {1}";

  // Connection states of a match and of the lobby.
  static inline const std::string MSG_MATCH_CONNECTION_LOST = "The connection to the match was lost.";
  static inline const std::string MSG_MATCH_CLOSED_BY_SERVER = "The server closed this match.";
  static inline const std::string MSG_MATCH_NOT_RESUMED = "The match could not be resumed.";
  // {0}: the time left, m:ss.
  static inline const std::string MSG_RECONNECTING = "Connection lost. Reconnecting\xE2\x80\xA6 ({0})";
  // {0}: the opponent's name; {1}: the time left, m:ss.
  static inline const std::string MSG_OPPONENT_AWAY = "{0} lost the connection, waiting {1}";
  static inline const std::string MSG_MOVE_TAKEN_BACK = "Your move could not be sent, so it was taken back.";
  static inline const std::string MSG_RESUME_MATCH = "Your last match is still being played. Resume it?";
  static inline const std::string TEXT_RESUME = "RESUME";
  static inline const std::string TEXT_NO = "NO";
  static inline const std::string MSG_RESUMING_MATCH = "Resuming match...";
  static inline const std::string MSG_RECONNECT_FAILED = "The last attempt to reconnect failed.";
  static inline const std::string TEXT_MAIN_MENU = "MAIN MENU";

  // m:ss for a count of seconds (rounded up, never negative): 52.2 gives "0:53".
  static std::string Clock(double seconds);

  // Preference-store keys; case matters ("soundFx" vs "soundFX").
  // The leaderboard screen.
  static inline const std::string MSG_LEADERBOARD_TITLE = "LEADERBOARD";
  static inline const std::string MSG_LEADERBOARD_SUBTITLE = "Multiplayer wins of all players";
  static inline const std::string MSG_LEADERBOARD_LOADING = "Loading the leaderboard...";
  static inline const std::string MSG_LEADERBOARD_OFFLINE =
      "The leaderboard cannot be reached right now. Check your connection and try again.";
  static inline const std::string MSG_LEADERBOARD_EMPTY = "No wins yet. Win a multiplayer match to be the first!";
  static inline const std::string MSG_LEADERBOARD_LOCAL =
      "This server keeps no leaderboard, so only the wins counted on this computer are shown.";

  static inline const std::string PREF_MY_USER_NAME = "pref_my_user_name";
  static inline const std::string PREF_MY_COUNTRY_CODE = "pref_my_country_code";
  static inline const std::string PREF_BGM_ENABLE = "pref_bgm_enable";
  static inline const std::string PREF_BGM_VOLUME = "pref_bgm_volume";
  static inline const std::string PREF_SOUNDFX_ENABLE = "pref_soundFx_enable";
  static inline const std::string PREF_SOUNDFX_VOLUME = "pref_soundFX_volume";
  static inline const std::string PREF_SHOW_LAST_MOVE_ENABLE = "pref_show_last_move_enable";
  static inline const std::string PREF_CONFIRM_MOVES_ENABLE = "pref_confirm_moves_enable";
  static inline const std::string PREF_PLAYER_KEY = "pref_player_key";

  static inline const std::string EMPTY = "";
  static inline const std::string TEXT_HINT_PASSWORD = "password";
  static inline const std::string DEFAULT_COUNTRY_CODE = "jp";

  // Replaces each "{n}" of `format` by the n-th argument; placeholders without
  // an argument, and any other braces, stay as they are.
  static std::string FormatList(std::string_view format, const std::vector<std::string>& args);

  // Integers are written in decimal, texts as they are: Format(MSG_WIN_COUNT_RESULT, 2, 1) is "2 - 1".
  template <class... A>
  static std::string Format(std::string_view format, const A&... args) {
    return FormatList(format, std::vector<std::string>{ToText(args)...});
  }

 private:
  template <class V>
  static std::string ToText(const V& v) {
    if constexpr (std::is_integral_v<V> && !std::is_same_v<V, bool>)
      return std::to_string(v);
    else
      return std::string(v);
  }
};

// The error text with which the server's client reports a refused room join.
class ErrorCode {
 public:
  static inline const std::string JOIN_ERROR = "join_request_fail";

  // Exact, case-sensitive comparison.
  static bool IsJoinError(std::string_view message) { return message == JOIN_ERROR; }
};
