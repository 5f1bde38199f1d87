/*
 * Runs the two forms that ask the server for a new room, one against other players and one against
 * the AI. Pressing create starts pending_, shows a waiting message and sends the request through
 * NetworkManager; the events subscribed in OnEnable, or the time counted in Update, then end the
 * wait. Whichever comes first ends pending_, so a late success, room error or leave finds nothing
 * waiting and is ignored. A join completes the multiplayer request, while the single-player form
 * loads its game scene at the ready event.
 */
#include "menu/ui_create_match.hpp"

#include "core/game_strings.hpp"
#include "dialogs/ui_dialog_manager.hpp"
#include "engine/prefs.hpp"
#include "engine/time.hpp"
#include "menu/menu_helpers.hpp"
#include "network/network_manager.hpp"
#include "services/scene_controller.hpp"

namespace {

// Both create screens end a failed request alike; a time-out also gives up
// the room that was asked for, since an answer may still come.
void ShowCreateFailed(bool leaveRoom) {
  // OnRoomFailed ends the request before it gets here, so a leave event raised by this call finds
  // nothing pending and opens no second error.
  if (leaveRoom)
    if (auto* nm = NetworkManager::Instance()) nm->LeaveRoom();
  if (auto* dm = UIDialogManager::Instance()) {
    // The waiting message goes first, so the error does not share the screen with it.
    dm->HideMessageDialog();
    dm->ShowInfoDialog(GameStrings::MSG_CREATE_MATCH_ERROR, [] {});
  }
}

}  // namespace

// ---------------------------------------------------------------- multiplayer

void UICreateMultiPlayerMatch::OnEnable() {
  // The callbacks capture this, so their handles are kept in members and dropped in OnDisable.
  if (menuController) onShow_ = menuController->OnShowMpCreateRoomMenu.Add([this] { OnShow(); });
  onJoined_ = NetworkManager::OnRoomJoinedEvent.Add([this] { OnJoinedRoom(); });
  onJoinError_ = NetworkManager::OnJoinErrorEvent.Add([this] { OnJoinRoomError(); });
  // A room that fails before it is joined ends the wait at once, not after the guard.
  onRoomError_ = NetworkManager::OnRoomErrorEvent.Add([this] { OnRoomFailed(); });
  // Losing the room while still waiting counts as a failure too; a leave at another time has no
  // pending request to end.
  onRoomLeft_ = NetworkManager::OnLeaveRoomEvent.Add([this] { OnRoomFailed(); });
}

// End() tells whether a request was still waiting. When an error and a leave both arrive for one
// room, only the first shows the dialog.
void UICreateMultiPlayerMatch::OnRoomFailed() {
  if (pending_.End()) ShowCreateFailed(true);
}

void UICreateMultiPlayerMatch::OnDisable() {
  onShow_.Reset();
  onJoined_.Reset();
  onJoinError_.Reset();
  onRoomError_.Reset();
  onRoomLeft_.Reset();
  // Clears what was typed, the password included, so the form is blank when it opens again.
  ResetUI();
}

void UICreateMultiPlayerMatch::ResetUI() {
  if (inputRoomName) inputRoomName->SetText("");
  if (inputRoomMsg) inputRoomMsg->SetText("");
  if (inputPassword) inputPassword->SetText("");
  if (dropDownSelectPlayer) dropDownSelectPlayer->SetValue(0, false);
  if (enableTurnTimeoutToggle) enableTurnTimeoutToggle->SetIsOn(true, false);
}

void UICreateMultiPlayerMatch::CreateMatch() {
  menu::PlayClick();
  // A second press during a wait stops here, so one form has one request under way at a time.
  if (!pending_.Begin()) return;

  const std::string name = menu::Trim(inputRoomName ? inputRoomName->text() : std::string());
  const std::string msg = menu::Trim(inputRoomMsg ? inputRoomMsg->text() : std::string());
  const std::string password = menu::Trim(inputPassword ? inputPassword->text() : std::string());
  // A form without the toggle plays with the turn limit on, the same default that ResetUI sets.
  const bool timed = enableTurnTimeoutToggle ? enableTurnTimeoutToggle->isOn : true;
  const std::string player = menu::SavedUserName();
  const int index = dropDownSelectPlayer ? dropDownSelectPlayer->value() : 0;

  if (name.empty()) {
    // The wait began before the form was checked, so it has to end here. Otherwise Begin() would
    // refuse the next press and Update would later report a failure for a request that was not
    // sent.
    pending_.End();
    if (auto* dm = UIDialogManager::Instance()) dm->ShowInfoDialog(GameStrings::MSG_ROOM_NAME_EMPTY_ERROR, nullptr);
    return;
  }
  if (auto* dm = UIDialogManager::Instance()) dm->ShowMessageDialog(GameStrings::MSG_CREATING_MATCH, 3.0f, false);
  // The drop-down counts from 0 and the request from 1: the first entry goes out as 1, the second
  // as 2. With no NetworkManager nothing is sent, and the time-out in Update ends the wait.
  if (auto* nm = NetworkManager::Instance()) nm->CreateMultiPlayerRoom(name, msg, password, player, index + 1, timed);
}

void UICreateMultiPlayerMatch::Update() {
  if (pending_.TimedOut(engine::Time::deltaTime())) ShowCreateFailed(true);
}

void UICreateMultiPlayerMatch::OnJoinedRoom() {
  if (!pending_.End()) return;  // an answer to a request already given up
  if (auto* dm = UIDialogManager::Instance()) dm->HideMessageDialog();
  if (menuController) menuController->OnClick_CreateButton_MpCreateRoom();
}

void UICreateMultiPlayerMatch::OnJoinRoomError() {
  pending_.End();
  // A failed join leaves no room to give up, hence false.
  ShowCreateFailed(false);
}

void UICreateMultiPlayerMatch::OnClickDropdownSelectPlayerType() { menu::PlayClick(); }
void UICreateMultiPlayerMatch::OnClickDropdownSelectPlayerTypeItem() { menu::PlayClick(); }
void UICreateMultiPlayerMatch::OnEnableTurnTimoutToggleValueChanged() { menu::PlayClick(); }

// ---------------------------------------------------------------- single player

void UICreateSinglePlayerMatch::OnEnable() {
  if (menuController) onShow_ = menuController->OnShowSinglePlayerMenu.Add([this] { OnShow(); });
  onJoined_ = NetworkManager::OnRoomJoinedEvent.Add([this] { OnJoinedRoom(); });
  onJoinError_ = NetworkManager::OnJoinErrorEvent.Add([this] { OnJoinRoomError(); });
  onReady_ = NetworkManager::OnReadyToStartEvent.Add([this] { OnReadyToStart(); });
  onRoomError_ = NetworkManager::OnRoomErrorEvent.Add([this] { OnRoomFailed(); });
  onRoomLeft_ = NetworkManager::OnLeaveRoomEvent.Add([this] { OnRoomFailed(); });
  // Fills the form on enabling, so the choices stored by the last StartMatch are already in place.
  ResetUI();
}

void UICreateSinglePlayerMatch::OnRoomFailed() {
  if (pending_.End()) ShowCreateFailed(true);
}

void UICreateSinglePlayerMatch::OnDisable() {
  onShow_.Reset();
  onJoined_.Reset();
  onJoinError_.Reset();
  onReady_.Reset();
  onRoomError_.Reset();
  onRoomLeft_.Reset();
  ResetUI();
}

void UICreateSinglePlayerMatch::ResetUI() {
  // The form opens with the player's last choices; out-of-range values fall back to the first entry.
  const engine::Prefs& prefs = engine::Prefs::Default();
  // pick(2, 3) gives 2, while pick(3, 3) and pick(-1, 3) give 0. The counts passed below, 2 and 3,
  // have to follow the number of entries in each drop-down.
  auto pick = [](int v, int count) { return v >= 0 && v < count ? v : 0; };
  if (playerTypeDropdown) playerTypeDropdown->SetValue(pick(prefs.GetInt(GameStrings::PREF_SP_PIECE_TYPE, 0), 2), false);
  if (aiLevelDropdown) aiLevelDropdown->SetValue(pick(prefs.GetInt(GameStrings::PREF_SP_AI_LEVEL, 0), 3), false);
  if (enableTurnTimeoutToggle)
    enableTurnTimeoutToggle->SetIsOn(prefs.GetInt(GameStrings::PREF_SP_TURN_TIMEOUT, 1) != 0, false);
}

void UICreateSinglePlayerMatch::StartMatch() {
  if (!pending_.Begin()) return;
  if (auto* dm = UIDialogManager::Instance()) dm->ShowMessageDialog(GameStrings::MSG_CREATING_MATCH, 3.0f, false);
  // piece is 1 or 2 for the request but is stored as piece - 1, the index that ResetUI reads back:
  // the second entry has value 1, is sent as 2 and stored as 1.
  const int piece = (playerTypeDropdown ? playerTypeDropdown->value() : 0) + 1;
  const int level = aiLevelDropdown ? aiLevelDropdown->value() : 0;
  const bool timed = enableTurnTimeoutToggle ? enableTurnTimeoutToggle->isOn : true;
  engine::Prefs& prefs = engine::Prefs::Default();
  prefs.SetInt(GameStrings::PREF_SP_PIECE_TYPE, piece - 1);
  prefs.SetInt(GameStrings::PREF_SP_AI_LEVEL, level);
  prefs.SetInt(GameStrings::PREF_SP_TURN_TIMEOUT, timed ? 1 : 0);
  // Stored before the request goes out, so the choices are remembered even when the room cannot be
  // created.
  prefs.Save();
  if (auto* nm = NetworkManager::Instance()) nm->CreateSinglePlayerRoom(menu::SavedUserName(), piece, level, timed);
}

void UICreateSinglePlayerMatch::Update() {
  if (pending_.TimedOut(engine::Time::deltaTime())) ShowCreateFailed(true);
}

void UICreateSinglePlayerMatch::OnJoinRoomError() {
  pending_.End();
  ShowCreateFailed(false);
}

// Only a request still waiting may load the scene; a ready event after the time-out would
// otherwise pull the player into a match already given up.
void UICreateSinglePlayerMatch::OnReadyToStart() {
  if (!pending_.End()) return;  // an answer to a request already given up
  if (auto* dm = UIDialogManager::Instance()) dm->HideMessageDialog();
  if (auto* sc = SceneController::Instance()) sc->LoadScene(SceneId::SinglePlayerGame);
}

void UICreateSinglePlayerMatch::OnClickDropdownSelectPlayerType() { menu::PlayClick(); }
void UICreateSinglePlayerMatch::OnClickDropdownSelectPlayerTypeItem() { menu::PlayClick(); }
void UICreateSinglePlayerMatch::OnClickDropdownSelectAILevel() { menu::PlayClick(); }
void UICreateSinglePlayerMatch::OnClickDropdownSelectAILevelItem() { menu::PlayClick(); }
void UICreateSinglePlayerMatch::OnEnableTurnTimoutToggleValueChanged() { menu::PlayClick(); }
