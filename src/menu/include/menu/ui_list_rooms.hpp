#pragma once
// The match list (join a listed match, with a password for a private one)
// and the waiting room where a match's creator waits for an opponent.

#include <string>
#include <vector>

#include "engine/event.hpp"
#include "engine/ui/widgets.hpp"
#include "menu/ui_menu_controller.hpp"

struct RoomInfo;
enum class GAME_EVENTS;
class UIListRooms;

// One row of the match list.
class UIRoomItem : public engine::Component {
 public:
  engine::Ref<UIListRooms> listRooms;
  std::string roomId;
  std::string roomName;
  std::string roomMsg;
  int roomClients = 0;
  int roomMaxClients = 0;
  bool isPrivateRoom = false;
  engine::Ref<engine::ui::Text> roomNameText;
  engine::Ref<engine::ui::Text> roomMsgText;
  engine::Ref<engine::ui::Text> roomSlotsText;
  engine::Ref<engine::GameObject> lockIcon;

  // The occupancy badge's text: "3/8", "999+/∞".
  static std::string SlotsBadge(int clients, int maxClients);
  void SetData(const std::string& id, const std::string& name, const std::string& msg, int clients,
               int maxClients, bool isPrivate);
  void OnClickJoin();
};

class UIListRooms : public UISubMenu {
 public:
  engine::Ref<engine::ui::Text> loadingText;
  engine::Ref<engine::GameObject> listRoomContent;
  // Row template: every new row is an instance of it.
  engine::Prefab roomItem;
  engine::Ref<engine::ui::CanvasGroup> listRoomContentCanvasGroup;
  // Optional: offered while the list is empty.
  engine::Ref<engine::GameObject> emptyCreateButton;
  // While the screen is shown, the list is asked for again this often (seconds of game time).
  float refreshInterval = 3.0f;

  void OnShow();
  // Asks for the list again without clearing what is shown; rows follow the answer.
  void RefreshListRooms();
  // The empty list's CREATE: on to the create screen.
  void OnClickCreate();
  void GetListRooms();
  // An empty `password` joins without one.
  void JoinRoom(const std::string& roomId, const std::string& password);
  void OnJoinError();
  void OnRoomJoined() {}
  // The room reported an error or closed while the join was pending.
  void OnRoomFailed();
  void OnReadyToStart();
  void OnClickBack();

  bool isPending() const { return isJoinMatch; }
  const std::vector<engine::Ref<engine::GameObject>>& rows() const { return roomItems; }

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

 public:
  // How many room-list requests this screen has made.
  unsigned fetchCount() const { return fetchSerial_; }

 private:
  void OnRooms(const std::vector<RoomInfo>& rooms, std::size_t reusable);
  void RequestRooms(std::size_t reusable);
  // The refusal told apart, when the server said why.
  static std::string JoinErrorText();

  bool isJoinMatch = false;
  float joinMatchTimeout = 0.0f;
  const float TIME_OUT = 30.0f;
  std::vector<engine::Ref<engine::GameObject>> roomItems;
  // Replies of an older fetch must not fill the list after a newer one began.
  unsigned fetchSerial_ = 0;
  engine::Subscription onShow_, onJoined_, onJoinError_, onReady_, onRoomError_, onRoomLeft_;
  bool shown_ = false;     // the show animation has ended and the panel is up
  bool awaiting_ = false;  // a list request is unanswered
  float sinceFetch_ = 0.0f;
};

class UIMultiPlayerMatch : public UISubMenu {
 public:
  // Optional: the match's name, and whether it is private.
  engine::Ref<engine::ui::Text> matchNameText;
  engine::Ref<engine::ui::Text> privacyText;
  engine::Ref<engine::GameObject> lockIcon;

  void OnShow() {}
  void OnClickBack();
  void OnReadyToStart();
  void OnLeaveRoom();
  void OnGameOver(GAME_EVENTS e, const std::string& winner);

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  engine::Subscription onShow_, onLeave_, onReady_, onGameOver_, onRoomError_;
};
