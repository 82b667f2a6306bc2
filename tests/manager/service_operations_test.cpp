/*
 * Drives create, start, delete and restart of an instance service against a scripted control, then
 * once against the real platform. The fixture's Ops joins the scripted control, a sleep that only
 * adds its milliseconds to now_, and a presenter that records every message text and answers Ok.
 * Because the control reads now_ as its clock, each recorded call starts with the time it was
 * made. The calls therefore show both the order of requests and the waits between them. Script
 * sets the states that successive status queries return.
 */
#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "manager/model/service_operations.h"
#include "manager/model/startup_files.h"
#include "platform/files.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tests/support/scripted_service_control.h"

namespace kvr::manager {
namespace {

using namespace platform;
using test::ScriptedServiceControl;

// Records each message text and answers every box with Ok, whatever buttons it offers.
class RecordedMessages final : public MessagePresenter {
 public:
  MessageAnswer Ask(const Message& m, MessageButtons) override {
    shown.push_back(m.text);
    return MessageAnswer::Ok;
  }
  std::vector<std::string> shown;
};

class ServiceOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override { sc_.clock = &now_; }
  // Returns a new ServiceOperations on each call, all sharing sc_, now_ and messages_. The sleep
  // advances now_ instead of waiting.
  ServiceOperations Ops() {
    return {sc_, [this](uint32_t ms) { now_ += ms; }, messages_};
  }
  // Successive status queries return these states in order.
  void Script(const std::vector<uint32_t>& states) { sc_.states.assign(states.begin(), states.end()); }
  std::vector<std::string> Calls() const { return sc_.calls; }

  // Fake milliseconds; the scripted control stamps each call with this value.
  uint32_t now_ = 0;
  ScriptedServiceControl sc_;
  RecordedMessages messages_;
};

const std::string kStarted = "Changes are saved and service is started successfully";
const std::string kFailedToStart = "Changes are saved but failed to start service. Check the Instance Log File.";
const std::string kNotStarted =
    "Changes are saved but service is not started successfully. Check the Instance Log File.";

TEST_F(ServiceOperationsTest, CreateRegistersWithTheDescriptionAndTellsARefusal) {
  auto ops = Ops();
  EXPECT_TRUE(CreateInstanceService(ops, "KVR_Lab", "Kestrovane Device Server - Lab", "/opt/kvr/Lab/kvr"));
  // All four calls happen at time 0: the manager is opened, the service created, its description
  // set and recovery turned on.
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "0 OpenManager", "0 Create KVR_Lab|Kestrovane Device Server - Lab|/opt/kvr/Lab/kvr",
                         "0 Describe Permits a serial or USB (COM) port on this machine to be accessed by a network "
                         "TCP client",
                         "0 Recovery on"}));
  EXPECT_EQ(sc_.managerAccess.back(), 0x20002u);
  // Zero open handles means every handle opened was closed, on success and on refusal alike.
  EXPECT_EQ(sc_.openHandles, 0);
  // A refused create, and then a manager that will not open, both give false.
  sc_.createSucceeds = false;
  EXPECT_FALSE(CreateInstanceService(ops, "KVR_Lab", "x", "y"));
  sc_.managerOpens = false;
  EXPECT_FALSE(CreateInstanceService(ops, "KVR_Lab", "x", "y"));
  EXPECT_EQ(sc_.openHandles, 0);
}

TEST_F(ServiceOperationsTest, StartJudgesByTheStateAfterHalfASecondAndOneMoreSecond) {
  struct Case {
    std::vector<uint32_t> states;
    bool started;
    uint32_t waited;
  } cases[] = {{{4}, true, 500}, {{2, 4}, true, 1500}, {{2, 2}, false, 1500}, {{1}, false, 500}};
  for (const Case& c : cases) {
    // now_ is reset so each case's wait is measured from zero.
    now_ = 0;
    Script(c.states);
    auto ops = Ops();
    EXPECT_EQ(StartInstanceService(ops, "KVR_Master"), c.started);
    EXPECT_EQ(now_, c.waited);
  }
  EXPECT_EQ(sc_.managerAccess.back(), 0x20000u);
  EXPECT_EQ(sc_.serviceAccess.back(), 0x20014u);
  sc_.serviceOpens = false;
  auto ops = Ops();
  // A service that will not open gives false, with no handle left open.
  EXPECT_FALSE(StartInstanceService(ops, "KVR_Missing"));
  EXPECT_EQ(sc_.openHandles, 0);
}

TEST_F(ServiceOperationsTest, DeleteStopsARunningServiceAndWaitsUntilItHasStopped) {
  Script({4, 3, 3, 3, 1});
  auto ops = Ops();
  EXPECT_TRUE(DeleteInstanceService(ops, "KVR_Lab"));
  // After the stop request at time 0, the state is queried once a second. Delete comes at 3000 ms,
  // when the fifth scripted state, 1, is read.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"0 OpenManager", "0 OpenService KVR_Lab", "0 Query", "0 Control 1",
                                                "0 Query", "1000 Query", "2000 Query", "3000 Query",
                                                "3000 Delete"}));
  EXPECT_EQ(sc_.serviceAccess.back(), 0x30024u);
  EXPECT_EQ(sc_.managerAccess.back(), 0xF003Fu);

  // Calls and clock are reset so the next run is counted on its own.
  sc_.calls.clear();
  now_ = 0;
  Script({1});
  EXPECT_TRUE(DeleteInstanceService(ops, "KVR_Lab"));
  // A first state of 1 needs no stop request.
  EXPECT_EQ(std::count_if(sc_.calls.begin(), sc_.calls.end(), [](auto& c) { return c.find("Control") != c.npos; }), 0);

  sc_.serviceOpens = false;
  EXPECT_FALSE(DeleteInstanceService(ops, "KVR_Gone"));
  EXPECT_EQ(sc_.openHandles, 0);
}

TEST_F(ServiceOperationsTest, WaitsOnAStoppingServiceEndAfterNinetySeconds) {
  Script({4, 3});
  auto ops = Ops();
  // Marked for deletion all the same, but reported as not done: the service
  // still runs from its folder.
  EXPECT_FALSE(DeleteInstanceService(ops, "KVR_Stuck"));
  // The wait ends by time, at 90000 ms, and Delete is still sent then.
  EXPECT_EQ(now_, 90000u);
  EXPECT_NE(Calls().back().find("90000 Delete"), std::string::npos);
}

TEST_F(ServiceOperationsTest, DeleteLetsAStartingServiceFinishStartingBeforeItStopsIt) {
  Script({2, 2, 4, 3, 1});
  auto ops = Ops();
  EXPECT_TRUE(DeleteInstanceService(ops, "KVR_Lab"));
  // While the state reads 2, it is queried each second. At 2000 ms it reads 4 and the stop is
  // sent, and polling goes on until it reads 1 at 3000 ms.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"0 OpenManager", "0 OpenService KVR_Lab", "0 Query", "1000 Query",
                                                "2000 Query", "2000 Control 1", "2000 Query", "3000 Query",
                                                "3000 Delete"}));
}

TEST_F(ServiceOperationsTest, RestartTellsTheOutcomeByTheFinalState) {
  struct Case {
    std::vector<uint32_t> states;
    std::string message;
    std::vector<std::string> requests;  // Start and Control calls, with their times
    uint32_t waited;
  };
  // Traced: {1,4} starts at 0 and reads 4 at once. {4,3,3,1,4} stops, polls to 1 at 2000 ms, then
  // starts. {1,2,2} starts, reads 2, waits a second, reads 2 again and fails. {1,2,4} does the
  // same but reads 4. {1,1} reads 1 after the start, with no wait. {3,3} and {2,4} send nothing
  // and are judged by the next state.
  std::vector<Case> cases = {
      {{1, 4}, kStarted, {"0 Start"}, 0},
      {{4, 3, 3, 1, 4}, kStarted, {"0 Control 1", "2000 Start"}, 2000},
      {{1, 2, 2}, kFailedToStart, {"0 Start"}, 1000},
      {{1, 2, 4}, kStarted, {"0 Start"}, 1000},
      {{1, 1}, kNotStarted, {"0 Start"}, 0},
      {{3, 3}, kNotStarted, {}, 0},
      {{2, 4}, kStarted, {}, 0},
  };
  for (const Case& c : cases) {
    now_ = 0;
    sc_.calls.clear();
    messages_.shown.clear();
    Script(c.states);
    auto ops = Ops();
    RestartInstanceService(ops, "KVR_Lab");
    // Exactly one message per restart, chosen by the final state.
    EXPECT_EQ(messages_.shown, std::vector<std::string>{c.message});
    std::vector<std::string> requests;
    for (const std::string& call : Calls()) {
      if (call.find("Start") != call.npos || call.find("Control") != call.npos) requests.push_back(call);
    }
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(now_, c.waited);
  }
  EXPECT_EQ(sc_.serviceAccess.back(), 0x20034u);
  EXPECT_EQ(sc_.openHandles, 0);
}

TEST_F(ServiceOperationsTest, RestartOfAMissingServiceSaysItDidNotStart) {
  sc_.serviceOpens = false;
  Script({4});
  auto ops = Ops();
  RestartInstanceService(ops, "KVR_Gone");
  // A service that will not open is reported as not started.
  EXPECT_EQ(messages_.shown, std::vector<std::string>{kNotStarted});
}

TEST(ServiceOperationsReal, DriveARealServiceThroughAllFour) {
  test::TempPlatformRoot root;
  RecordedMessages messages;
  ServiceOperations ops = SystemServiceOperations(messages);
  // KVR_TEST_SERVICE_PATH names the program the real service runs.
  ASSERT_TRUE(CreateInstanceService(ops, "KVR_Lab", "Kestrovane Device Server - Lab", KVR_TEST_SERVICE_PATH));
  // A second create under the same name is refused.
  EXPECT_FALSE(CreateInstanceService(ops, "KVR_Lab", "Kestrovane Device Server - Lab", KVR_TEST_SERVICE_PATH));
  int error = 0;
  auto services = ListServices(&error);
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].description,
            "Permits a serial or USB (COM) port on this machine to be accessed by a network TCP client");
  // A newly created service is stopped.
  EXPECT_EQ(services[0].status.currentState, kServiceStopped);

  EXPECT_TRUE(StartInstanceService(ops, "KVR_Lab"));
  RestartInstanceService(ops, "KVR_Lab");
  EXPECT_EQ(messages.shown, std::vector<std::string>{kStarted});
  EXPECT_TRUE(DeleteInstanceService(ops, "KVR_Lab"));
  EXPECT_TRUE(ListServices(&error).empty());
  // Deleting a service that is already gone fails.
  EXPECT_FALSE(DeleteInstanceService(ops, "KVR_Lab"));

  // The master instance on its first run.
  ManagerModel model;
  model.managerFolder = "/nonexistent/kvr";
  EXPECT_EQ(CreateMasterInstance(model, ops), 1);  // created, but its program is not there
  EXPECT_EQ(CreateMasterInstance(model, ops), 0);  // exists already
  services = ListServices(&error);
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].name, "KVR_Master");
  EXPECT_EQ(services[0].displayName, "Kestrovane Device Server - Master");
  // The master's program path is managerFolder followed by "/kvr".
  EXPECT_EQ(services[0].executablePath, "/nonexistent/kvr/kvr");
}

}  // namespace
}  // namespace kvr::manager
