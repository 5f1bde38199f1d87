/*
 * Turns engine callbacks into a list of strings, so that a test can compare a whole sequence of
 * events with one expected list. Tests add Probe components that write to the fixture's shared
 * CallLog, advance the engine with Frame and then read the log. The optional hooks let a test act
 * from inside a callback.
 */
#pragma once
// A component that records every callback it receives as "<tag>.<Callback>".
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.hpp"

struct CallLog {
  std::vector<std::string> calls;
  void Add(const std::string& s) { calls.push_back(s); }
  // Empties the log as it returns it, so the next Take holds only later calls.
  std::vector<std::string> Take() { return std::exchange(calls, {}); }
};

class Probe : public engine::Component {
 public:
  Probe(CallLog& log, std::string tag) : log_(log), tag_(std::move(tag)) {}
  std::function<void(Probe&)> onAwake, onEnable, onUpdate, onStart, onDestroy;
  int field = 0;
  // Stays -1 until Awake has run.
  int fieldSeenInAwake = -1;

 protected:
  void Awake() override {
    // Taken before the hook runs, so a hook that changes field cannot alter what was seen.
    fieldSeenInAwake = field;
    log_.Add(tag_ + ".Awake");
    if (onAwake) onAwake(*this);
  }
  void OnEnable() override {
    log_.Add(tag_ + ".OnEnable");
    if (onEnable) onEnable(*this);
  }
  void Start() override {
    log_.Add(tag_ + ".Start");
    if (onStart) onStart(*this);
  }
  void Update() override {
    log_.Add(tag_ + ".Update");
    if (onUpdate) onUpdate(*this);
  }
  void OnDisable() override { log_.Add(tag_ + ".OnDisable"); }
  void OnDestroy() override {
    log_.Add(tag_ + ".OnDestroy");
    if (onDestroy) onDestroy(*this);
  }
  void OnApplicationQuit() override { log_.Add(tag_ + ".OnApplicationQuit"); }

 private:
  // Held by reference, so the log must outlive the probe.
  CallLog& log_;
  std::string tag_;
};

// A fresh engine on a manual clock for each test.
class EngineTest : public ::testing::Test {
 protected:
  CallLog log;  // declared first: the engine's shutdown still writes to it
  engine::Engine eng{std::make_unique<engine::ManualClock>()};
  void Frame(double dt = 0.1) { eng.Step(dt); }
};
