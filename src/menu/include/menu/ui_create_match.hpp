#pragma once
// The two screens that ask the server for a new match: a named multiplayer
// match (then the waiting room) and a single-player match against the AI
// (then its game scene). Both guard their request with a flag and 30 s of
// game time.

#include "engine/event.hpp"
#include "engine/ui/widgets.hpp"
#include "menu/ui_menu_controller.hpp"

// A create request in flight, ended by the room's answer, a refusal, a room
// that failed, or the guard running out.
class PendingCreate {
 public:
  static constexpr float TIME_OUT = 30.0f;

  bool active() const { return active_; }
  // False when a request is already in flight.
  bool Begin() {
    if (active_) return false;
    active_ = true;
    elapsed_ = 0.0f;
    return true;
  }
  // True when it was in flight, so the answer is still wanted.
  bool End() {
    const bool was = active_;
    active_ = false;
    elapsed_ = 0.0f;
    return was;
  }
  // Adds a frame's time; true (and ended) when the guard runs out.
  bool TimedOut(float deltaTime) {
    if (!active_) return false;
    elapsed_ += deltaTime;
    if (elapsed_ <= TIME_OUT) return false;
    End();
    return true;
  }

 private:
  bool active_ = false;
  float elapsed_ = 0.0f;
};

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

  bool isPending() const { return pending_.active(); }

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

 private:
  PendingCreate pending_;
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

  bool isPending() const { return pending_.active(); }

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;

 private:
  PendingCreate pending_;
  engine::Subscription onShow_, onJoined_, onJoinError_, onReady_, onRoomError_, onRoomLeft_;
};
