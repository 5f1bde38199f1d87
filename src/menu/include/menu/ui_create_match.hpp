#pragma once
// The two screens that ask the server for a new match: a named multiplayer
// match (then the waiting room) and a single-player match against the AI
// (then its game scene). Both guard their request with a flag and 30 s of
// game time.

#include "engine/event.hpp"
#include "engine/ui/widgets.hpp"
#include "menu/ui_menu_controller.hpp"

class UICreateMultiPlayerMatch : public UISubMenu {
 public:
  engine::Ref<engine::ui::InputField> inputRoomName;
  engine::Ref<engine::ui::InputField> inputRoomMsg;
  engine::Ref<engine::ui::InputField> inputPassword;
  engine::Ref<engine::ui::Dropdown> dropDownSelectPlayer;
  engine::Ref<engine::ui::Toggle> enableTurnTimeoutToggle;

  void CreateMatch();
  void ResetUI();
  void OnShow() {}
  void OnJoinedRoom();
  void OnJoinRoomError();
  // The room reported an error or closed while the request was pending.
  void OnRoomFailed();
  void OnClickDropdownSelectPlayerType();
  void OnClickDropdownSelectPlayerTypeItem();
  void OnEnableTurnTimoutToggleValueChanged();

  bool isPending() const { return isCreatingMatch; }

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

 private:
  bool isCreatingMatch = false;
  float createMatchTimeout = 0.0f;
  const float TIME_OUT = 30.0f;
  engine::Subscription onShow_, onJoined_, onJoinError_, onRoomError_, onRoomLeft_;
};

class UICreateSinglePlayerMatch : public UISubMenu {
 public:
  engine::Ref<engine::ui::Dropdown> playerTypeDropdown;
  engine::Ref<engine::ui::Dropdown> aiLevelDropdown;
  engine::Ref<engine::ui::Toggle> enableTurnTimeoutToggle;

  void StartMatch();
  void ResetUI();
  void OnShow() {}
  void OnJoinedRoom() {}
  void OnJoinRoomError();
  void OnRoomFailed();
  void OnReadyToStart();
  void OnClickDropdownSelectPlayerType();
  void OnClickDropdownSelectPlayerTypeItem();
  void OnClickDropdownSelectAILevel();
  void OnClickDropdownSelectAILevelItem();
  void OnEnableTurnTimoutToggleValueChanged();

  bool isPending() const { return isCreatingMatch; }

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

 private:
  bool isCreatingMatch = false;
  float createMatchTimeout = 0.0f;
  const float TIME_OUT = 30.0f;
  engine::Subscription onShow_, onJoined_, onJoinError_, onReady_, onRoomError_, onRoomLeft_;
};
