// Application quit: the held room is left, then the client is closed. Its own
// binary, because quitting shuts the engine down.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/game_strings.hpp"
#include "engine/engine.hpp"
#include "engine/log.hpp"
#include "engine/prefs.hpp"
#include "network/network_manager.hpp"
#include "protocol/frames.hpp"
#include "services/persistent_data.hpp"
#include "ws_test_server.hpp"

namespace {

using namespace std::chrono_literals;

// Runs a real NetworkManager in a real engine against preferences in a temporary directory. The
// tests step the engine by hand, then call Shutdown and look at the sockets or the log.
class QuitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir = std::filesystem::temp_directory_path() / ("gomoku-quit-test-" + std::to_string(::getpid()));
    engine::Prefs::SetDefault(std::make_unique<engine::Prefs>(dir));
    engine::Prefs::Default().SetString(GameStrings::PREF_MY_COUNTRY_CODE, "se");
    PersistentData::SetGeolocationUrl("http://127.0.0.1:1/");
    eng = std::make_unique<engine::Engine>(std::make_unique<engine::ManualClock>());
    // The engine owns the component, so nm dangles once TearDown resets eng.
    nm = &engine::GameObject::Create("NetworkManager")->AddComponent<NetworkManager>();
  }
  void TearDown() override {
    eng.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  bool StepUntil(const std::function<bool()>& done) {
    // The limit is wall time, while each step advances the game by a fixed 1/60 s. The sleep gives
    // socket traffic time to arrive between steps.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      eng->Step(1.0 / 60);
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  std::filesystem::path dir;
  engine::LogCapture logs{false};
  std::unique_ptr<engine::Engine> eng;
  NetworkManager* nm = nullptr;
};

TEST_F(QuitTest, LeavesTheHeldRoomAndClosesTheClient) {
  testnet::Server server;
  nm->networkSettings.hostName = "127.0.0.1";
  nm->networkSettings.hostPort = std::to_string(server.port());
  nm->ConnectToServer();
  auto lobby = server.nextPeer();
  ASSERT_TRUE(lobby);
  lobby->send(proto::encodeFrame(proto::UserIdFrame{"cid"}));
  ASSERT_TRUE(StepUntil([&] { return nm->IsConnectedToServer(); }));
  nm->CreateSinglePlayerRoom("Ann", 1, 0, false);
  // Takes the client's room request off the lobby socket before the acceptance goes out; its
  // content is not checked.
  ASSERT_TRUE(lobby->next());
  lobby->send(proto::encodeFrame(proto::JoinAcceptFrame{"r1", 1}));
  std::shared_ptr<testnet::Peer> roomPeer;
  // The room uses a second connection. The 1ms wait keeps the engine stepping while it is being
  // opened.
  ASSERT_TRUE(StepUntil([&] { return (roomPeer = server.nextPeer(1ms)) != nullptr; }));

  // No step follows, so Shutdown itself must bring about both closes.
  eng->Shutdown();
  EXPECT_TRUE(roomPeer->waitClosed());
  EXPECT_TRUE(lobby->waitClosed());
}

TEST_F(QuitTest, WithNoClientAndNoRoomNothingIsTouched) {
  eng->Shutdown();
  EXPECT_EQ(logs.Count(engine::LogLevel::Info, "Connection Closed"), 0u);
  EXPECT_EQ(logs.Count(engine::LogLevel::Info, "Leave room: "), 0u);
}

}  // namespace
