/*
 * Lists the open matches, joins the one a player picks, and runs the screen on which a player
 * waits for an opponent. The list asks NetworkManager for rooms when its screen has been shown and
 * again at intervals, fills one row per room, and a tapped row calls back into JoinRoom. From then
 * on isJoinMatch decides which network events count: readiness loads the game scene, while an
 * error, a lost room or a timeout ends the attempt and leads back to a fresh list. Both screens
 * subscribe to their events in OnEnable and drop them in OnDisable.
 */
#include "menu/ui_list_rooms.hpp"

#include <algorithm>

#include "engine/ui/text_shaping.hpp"
#include "core/game_strings.hpp"
#include "core/game_types.hpp"
#include "dialogs/ui_dialog_manager.hpp"
#include "engine/time.hpp"
#include "menu/menu_helpers.hpp"
#include "network/network_manager.hpp"
#include "services/scene_controller.hpp"

// ---------------------------------------------------------------- row

std::string UIRoomItem::SlotsBadge(int clients, int maxClients) {
  // Counts past three digits would not fit the badge; a limit that large
  // (another server may send an infinite one) means none.
  auto count = [](int n) { return n > 999 ? std::string("999+") : std::to_string(std::max(0, n)); };
  // The bytes are the UTF-8 form of the infinity sign. One client of two reads "1/2", 1200 clients
  // of 5000 read "999+" before that sign, and a negative count reads 0.
  const std::string limit = maxClients > 999 ? std::string("\xE2\x88\x9E") : count(maxClients);
  return count(clients) + "/" + limit;
}

// The values are kept as well as drawn, because OnClickJoin reads roomId and isPrivateRoom later.
// A reused row therefore has to be given all of them again.
void UIRoomItem::SetData(const std::string& id, const std::string& name, const std::string& msg, int clients,
                         int maxClients, bool isPrivate) {
  roomId = id;
  roomName = name;
  roomMsg = msg;
  roomClients = clients;
  roomMaxClients = maxClients;
  isPrivateRoom = isPrivate;
  if (roomNameText) roomNameText->SetText(name);
  if (roomMsgText) roomMsgText->SetText(msg);
  if (roomSlotsText) roomSlotsText->SetText(SlotsBadge(clients, maxClients));
  if (lockIcon) lockIcon->SetActive(isPrivate);
}

// A public room is joined at once with an empty password. A private one asks first and joins from
// the dialog's callback.
void UIRoomItem::OnClickJoin() {
  menu::PlayClick();
  if (!listRooms) return;
  if (!isPrivateRoom) {
    listRooms->JoinRoom(roomId, "");
    return;
  }
  auto* dm = UIDialogManager::Instance();
  if (!dm) return;
  // The list can go on refreshing behind the dialog, and OnRooms may then give this row to another
  // room. With its own copy of the id, the password still goes to the room that was tapped.
  engine::Ref<UIListRooms> list = listRooms;
  const std::string id = roomId;
  dm->ShowSingleInputDialog(
      GameStrings::MSG_INPUT_PASSOWRD, GameStrings::TEXT_HINT_PASSWORD, INPUT_CONTENT_TYPE::PASSWORD,
      [list, id](const std::string& password) {
        if (list) list->JoinRoom(id, password);
      },
      nullptr);
}

// ---------------------------------------------------------------- list

void UIListRooms::OnEnable() {
  // Fetching waits for this notification, which the controller raises when the last show tween has
  // finished, not when the panel is enabled.
  if (menuController) onShow_ = menuController->OnShowMpJoinRoomMenu.Add([this] { OnShow(); });
  onJoined_ = NetworkManager::OnRoomJoinedEvent.Add([this] { OnRoomJoined(); });
  onJoinError_ = NetworkManager::OnJoinErrorEvent.Add([this] { OnJoinError(); });
  onReady_ = NetworkManager::OnReadyToStartEvent.Add([this] { OnReadyToStart(); });
  onRoomError_ = NetworkManager::OnRoomErrorEvent.Add([this] { OnRoomFailed(); });
  onRoomLeft_ = NetworkManager::OnLeaveRoomEvent.Add([this] { OnRoomFailed(); });
}

void UIListRooms::OnDisable() {
  // The handlers capture a bare this, so they must be gone before the object is.
  onShow_.Reset();
  onJoined_.Reset();
  onJoinError_.Reset();
  onReady_.Reset();
  onRoomError_.Reset();
  onRoomLeft_.Reset();
  if (listRoomContentCanvasGroup) listRoomContentCanvasGroup->alpha = 0.0f;
  if (loadingText) loadingText->SetText(GameStrings::EMPTY);
  if (auto* b = emptyCreateButton.get()) b->SetActive(false);
  // Stops the periodic refresh in Update until the next OnShow.
  shown_ = false;
  awaiting_ = false;
}

void UIListRooms::OnShow() {
  if (loadingText) loadingText->SetText(GameStrings::MSG_FETCH_DATA_FROM_SERVER);
  shown_ = true;
  GetListRooms();
}

// Ignored during a join, as OnClickBack is, so the player stays on this screen until the attempt
// has ended.
void UIListRooms::OnClickCreate() {
  if (isJoinMatch || !menuController) return;
  menuController->OnClick_CreateButton_MpJoinRoom();
}

// Leaves the rows visible while the request runs, so a periodic refresh does not blank the list.
// GetListRooms is the variant that hides everything first.
void UIListRooms::RefreshListRooms() { RequestRooms(roomItems.size()); }

void UIListRooms::GetListRooms() {
  if (listRoomContentCanvasGroup) listRoomContentCanvasGroup->alpha = 0.0f;
  // Hidden rows are kept for OnRooms to show and fill again, so the count is the same as for a
  // refresh.
  const std::size_t reusable = roomItems.size();
  for (auto& row : roomItems)
    if (row) row->SetActive(false);
  if (auto* b = emptyCreateButton.get()) b->SetActive(false);
  RequestRooms(reusable);
}

// Numbers each fetch so that a late answer cannot overwrite a newer one: if two calls get serials
// 4 and 5, the answer to 4 finds fetchSerial_ at 5 and is dropped.
void UIListRooms::RequestRooms(std::size_t reusable) {
  auto* nm = NetworkManager::Instance();
  if (!nm) return;
  sinceFetch_ = 0.0f;
  // Holds back the periodic refresh until the answer is in. It is set before GetRooms, so that an
  // answer given within that call would still leave it cleared.
  awaiting_ = true;
  const unsigned serial = ++fetchSerial_;
  engine::Ref<UIListRooms> self = this;
  nm->GetRooms([self, serial, reusable](const std::vector<RoomInfo>& rooms) {
    // The screen may be gone, or a newer fetch may have started, by the time
    // the answer arrives.
    if (UIListRooms* list = self.get(); list && list->fetchSerial_ == serial) list->OnRooms(rooms, reusable);
  });
}

// Matches rooms to rows by position. With three rows on hand, five rooms refill those three and
// add two; two rooms refill two and hide the third, which stays in roomItems for later.
void UIListRooms::OnRooms(const std::vector<RoomInfo>& rooms, std::size_t reusable) {
  awaiting_ = false;
  sinceFetch_ = 0.0f;
  if (loadingText) loadingText->SetText(rooms.empty() ? GameStrings::MSG_NO_MATCH_FOUND : GameStrings::EMPTY);
  if (listRoomContentCanvasGroup) listRoomContentCanvasGroup->alpha = 1.0f;
  if (auto* b = emptyCreateButton.get()) b->SetActive(rooms.empty());
  // A refresh keeps the rows shown; those the answer no longer names go.
  for (std::size_t i = rooms.size(); i < roomItems.size(); ++i)
    if (roomItems[i]) roomItems[i]->SetActive(false);
  for (std::size_t i = 0; i < rooms.size(); ++i) {
    engine::GameObject* row = nullptr;
    if (i < reusable && i < roomItems.size() && roomItems[i]) {
      row = roomItems[i].get();
      row->SetActive(true);
    } else {
      row = roomItem.Instantiate(listRoomContent.get());
      // A row that cannot be made ends the fill, so the rooms after it are not listed.
      if (!row) return;
      row->transform().localScale = {1.0f, 1.0f};
      row->SetActive(true);
      roomItems.emplace_back(row);
    }
    const RoomInfo& r = rooms[i];
    if (auto* item = row->GetComponent<UIRoomItem>())
      item->SetData(r.id, r.name, r.message, r.clients, r.maxClients, r.isPrivate);
  }
}

// isJoinMatch makes further taps do nothing while an attempt runs. OnReadyToStart, OnJoinError and
// the timeout in Update clear it.
void UIListRooms::JoinRoom(const std::string& roomId, const std::string& password) {
  if (isJoinMatch) return;
  isJoinMatch = true;
  if (auto* dm = UIDialogManager::Instance()) dm->ShowMessageDialog(GameStrings::MSG_JOINING_MATCH, 3.0f, false);
  if (auto* nm = NetworkManager::Instance()) nm->JoinRoom(roomId, password, menu::SavedUserName());
}

void UIListRooms::Update() {
  // New, filled and closed matches show up while the list is open; never during a join.
  if (shown_ && !isJoinMatch && !awaiting_ && refreshInterval > 0.0f) {
    // The count stands still while an answer is awaited and OnRooms sets it to zero, so an
    // interval of 5 runs from the last answer, not from the last request. An interval of zero
    // turns the refresh off.
    sinceFetch_ += engine::Time::deltaTime();
    if (sinceFetch_ >= refreshInterval) RefreshListRooms();
  }
  if (!isJoinMatch) return;
  joinMatchTimeout += engine::Time::deltaTime();
  if (joinMatchTimeout > TIME_OUT) {
    joinMatchTimeout = 0.0f;
    // Cleared before LeaveRoom, so a leave event raised by that call finds no join under way and
    // OnRoomFailed does not open a second dialog.
    isJoinMatch = false;
    // Given up: a late acceptance must not seat the player after all.
    if (auto* nm = NetworkManager::Instance()) nm->LeaveRoom();
    if (auto* dm = UIDialogManager::Instance()) {
      dm->HideMessageDialog();
      engine::Ref<UIListRooms> self = this;
      dm->ShowInfoDialog(GameStrings::MSG_JOIN_MATCH_ERROR, [self] {
        if (self) self->GetListRooms();
      });
    }
  }
}

// Turns the reason given by the network manager into a text for the player. An unknown reason, or
// no manager at all, gets the general message.
std::string UIListRooms::JoinErrorText() {
  const auto* nm = NetworkManager::Instance();
  const std::string reason = nm ? nm->JoinErrorReason() : std::string();
  if (reason == "wrong_password") return GameStrings::MSG_JOIN_WRONG_PASSWORD;
  if (reason == "full") return GameStrings::MSG_JOIN_MATCH_FULL;
  if (reason == "closed") return GameStrings::MSG_JOIN_MATCH_GONE;
  return GameStrings::MSG_JOIN_MATCH_ERROR;
}

// Ends the attempt, tells the player why, and fetches the list anew from the dialog's callback,
// since the room may have filled or closed meanwhile.
void UIListRooms::OnJoinError() {
  if (!isJoinMatch) return;
  joinMatchTimeout = 0.0f;
  isJoinMatch = false;
  if (auto* dm = UIDialogManager::Instance()) {
    dm->HideMessageDialog();
    engine::Ref<UIListRooms> self = this;
    dm->ShowInfoDialog(JoinErrorText(), [self] {
      if (self) self->GetListRooms();
    });
  }
}

// Room errors and leave events can also arrive with no join under way and are ignored then. During
// one, the room is given up and the rest runs as a join error.
void UIListRooms::OnRoomFailed() {
  if (!isJoinMatch) return;
  if (auto* nm = NetworkManager::Instance()) nm->LeaveRoom();
  OnJoinError();
}

void UIListRooms::OnReadyToStart() {
  if (!isJoinMatch) return;  // a join already given up
  // The attempt is closed before the scene is loaded, so Update cannot time it out and leave the
  // room that was just joined.
  joinMatchTimeout = 0.0f;
  isJoinMatch = false;
  if (auto* dm = UIDialogManager::Instance()) dm->HideMessageDialog();
  if (auto* sc = SceneController::Instance()) sc->LoadScene(SceneId::MultiPlayerGame);
}

void UIListRooms::OnClickBack() {
  if (isJoinMatch) return;
  if (menuController) menuController->OnClick_BackButton_MpJoinRoom();
}

// ---------------------------------------------------------------- waiting room

void UIMultiPlayerMatch::OnEnable() {
  // Filled before the show animation, so the slide-in already reads right.
  if (const auto* nm = NetworkManager::Instance()) {
    const bool isPrivate = nm->CreatedRoomIsPrivate();
    if (auto* t = matchNameText.get()) t->SetText("\u201C" + engine::ui::shaping::Isolate(nm->CreatedRoomName()) + "\u201D");
    if (auto* t = privacyText.get())
      t->SetText(isPrivate ? "Private: your friend needs the password" : "Public: anyone can join from the list");
    if (auto* l = lockIcon.get()) l->SetActive(isPrivate);
  }
  if (menuController) onShow_ = menuController->OnShowMpWaitingRoomMenu.Add([this] { OnShow(); });
  onLeave_ = NetworkManager::OnLeaveRoomEvent.Add([this] { OnLeaveRoom(); });
  onReady_ = NetworkManager::OnReadyToStartEvent.Add([this] { OnReadyToStart(); });
  // Only the kind of event and the winner are used; the trailing pack accepts whatever else the
  // event passes.
  onGameOver_ = NetworkManager::OnGameOverEvent.Add(
      [this](GAME_EVENTS e, std::string winner, auto&&...) { OnGameOver(e, winner); });
  // A room error is handled as a leave: the room is given up, then the usual way back to the menu
  // is taken.
  onRoomError_ = NetworkManager::OnRoomErrorEvent.Add([this] {
    if (auto* nm = NetworkManager::Instance()) nm->LeaveRoom();
    OnLeaveRoom();
  });
}

void UIMultiPlayerMatch::OnDisable() {
  onShow_.Reset();
  onLeave_.Reset();
  onReady_.Reset();
  onGameOver_.Reset();
  onRoomError_.Reset();
}

// The click is played here because the controller's handler is silent: it also runs when the wait
// ends without a tap.
void UIMultiPlayerMatch::OnClickBack() {
  menu::PlayClick();
  if (auto* nm = NetworkManager::Instance()) nm->LeaveRoom();
  if (menuController) menuController->OnClick_BackButton_MpWaitingRoom();
}

void UIMultiPlayerMatch::OnReadyToStart() {
  if (auto* sc = SceneController::Instance()) sc->LoadScene(SceneId::MultiPlayerGame);
}

// A leave the player asked for returns to the menu without a dialog; any other end is explained by
// one of two texts.
void UIMultiPlayerMatch::OnLeaveRoom() {
  // Tell the player when the server or the network ended the wait.
  if (auto* nm = NetworkManager::Instance(); nm && nm->LastRoomEnd() != RoomEnd::LeftByClient) {
    if (auto* dm = UIDialogManager::Instance())
      dm->ShowInfoDialog(nm->LastRoomEnd() == RoomEnd::ClosedByServer ? GameStrings::MSG_MATCH_CLOSED_BY_SERVER
                                                                      : GameStrings::MSG_MATCH_CONNECTION_LOST,
                         nullptr);
  }
  if (menuController) menuController->OnClick_BackButton_MpWaitingRoom();
}

// Only an END_GAME that names no winner closes the waiting screen; other events, and an end with a
// winner, are ignored.
void UIMultiPlayerMatch::OnGameOver(GAME_EVENTS e, const std::string& winner) {
  if (e != GAME_EVENTS::END_GAME || !winner.empty()) return;
  if (auto* nm = NetworkManager::Instance()) nm->LeaveRoom();
  if (menuController) menuController->OnClick_BackButton_MpWaitingRoom();
}
