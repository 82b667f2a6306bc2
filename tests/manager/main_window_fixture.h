// The main window's logic on a small installation in a temporary folder,
// with message boxes answered from a script and a scripted service control.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

#include "manager/model/startup_files.h"
#include "manager/ui/main_window.h"
#include "platform/files.h"
#include "tests/support/pty.h"
#include "tests/support/scripted_service_control.h"

namespace kvr::manager::ui {


// Message boxes answered from a script; every box is noted.
class ScriptedMessages final : public MessagePresenter {
 public:
  // Every box is recorded with its buttons before it is answered. A box with only Ok is answered
  // Ok without using a queued answer, so tests queue answers only for real questions. A question
  // with an empty queue fails the test and is answered Cancel, so the code under test can still go
  // on.
  MessageAnswer Ask(const Message& m, MessageButtons b) override {
    shown.push_back(m);
    buttons.push_back(b);
    if (b == MessageButtons::Ok) return MessageAnswer::Ok;
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << m.text;
      return MessageAnswer::Cancel;
    }
    MessageAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  // Returns the texts of all boxes shown so far, in order. Tests compare the list whole, and Load
  // prints it when a start fails.
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const Message& m : shown) t.push_back(m.text);
    return t;
  }
  std::deque<MessageAnswer> answers;
  std::vector<Message> shown;
  std::vector<MessageButtons> buttons;
};

// Ends each line with CR LF, the last one included, so {"a", "b"} gives "a\r\nb\r\n". Tests search
// the written files for values followed by that ending.
inline std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// Builds an instance's settings from its TCP port and COM port, with fixed serial values (9600, 8
// data bits, no parity, one stop bit), MaxConnectTime 0 and IdleTimeout 120. extra is appended as
// given, so it must carry its own CR LF.
inline std::string InstanceFile(const std::string& port, const std::string& com, const std::string& extra = "") {
  return Lines({"TCPPort=" + port, "COMPort=" + com, "COMPortBitRate=9600", "COMPortDataBits=8",
                "COMPortParity=NOPARITY", "COMPortStopBits=ONESTOPBIT", "MaxConnectTime=0", "IdleTimeout=120",
                "LogFilename=./kvr.log"}) +
         extra;
}

// Every validation refusal expected by the save tests ends with this sentence.
inline const std::string kWarn = "Operation was aborted.";

class MainWindowTest : public ::testing::Test {
 protected:
  // Each test starts with the scripted service reporting the running state. The service control
  // gets the fixture's clock, which the sleep function below advances.
  void SetUp() override {
    sc_.states = {platform::kServiceRunning};
    sc_.clock = &now_;
  }
  // Removes the whole temporary folder, so no installation carries over into another test.
  void TearDown() override { test::RemoveTree(dir_); }

  // Creates missing parent folders first, so instance files such as "Lab/kvr.ini" can be written
  // directly. Binary mode keeps the CR LF endings exactly as given.
  void Write(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + relative).parent_path());
    std::ofstream(dir_ + "/" + relative, std::ios::binary) << text;
  }
  // Tests take this text before and after an action to show whether a file was rewritten.
  std::string Read(const std::string& relative) {
    std::string text;
    platform::ReadWholeFile(dir_ + "/" + relative, &text);
    return text;
  }
  // An installation that has run before, with the instances Lab and Gate.
  void Installed() {
    // The program file is given mode 0755 so the installation includes an executable program; its
    // content is only a shell stub.
    Write("kvr", "#!/bin/sh\n");
    std::filesystem::permissions(dir_ + "/kvr", std::filesystem::perms(0755));
    // The master lists its two instances joined by '%', Lab then Gate, and the list view shows
    // them after the master in that order. The master itself uses TCP port 6100 and COM1.
    Write("kvr.ini", Lines({"FirstTimeRun=False", "InstallDir=" + dir_, "MasterInstance=True",
                            "NumberofInstancesInstalled=2", "InstanceNamesList=Lab%Gate", "InstanceName=Master",
                            "ServiceName=KVR_Master", "ServiceDisplayName=Kestrovane Device Server - Master"}) +
                         InstanceFile("6100", "COM1"));
    // Lab uses 6101 and COM3 with debug mode on. Gate uses 6102 and COM12 and has no display name
    // line.
    Write("Lab/kvr.ini", Lines({"ServiceName=KVR_Lab", "ServiceDisplayName=Kestrovane Device Server - Lab"}) +
                             InstanceFile("6101", "COM3", "DebugEnabled=Yes\r\n"));
    Write("Gate/kvr.ini", Lines({"ServiceName=KVR_Gate"}) + InstanceFile("6102", "COM12"));
  }
  // If the start does not end in Show, the assertion prints every message box text to explain why.
  void Load() { ASSERT_EQ(OnLoad(w_), LoadOutcome::Show) << ::testing::PrintToString(messages_.Texts()); }
  std::vector<std::string> RowNames() const {
    std::vector<std::string> names;
    for (const ListRow& r : w_.controls.KVRInstanceListView.rows) names.push_back(r.instanceName);
    return names;
  }
  MainWindowControls& c() { return w_.controls; }

  // Declared before env_ and w_ so that it is set before they are built. It is the installation
  // folder as well as the tree removed in TearDown.
  std::string dir_ = test::MakeTempFolder();
  // A millisecond count that moves only when the code under test sleeps through the lambda in
  // env_, so waits take no real time.
  uint32_t now_ = 0;
  test::ScriptedServiceControl sc_;
  ScriptedMessages messages_;
  // The environment reports these as the running programs. Tests replace the list to trigger the
  // second-copy check.
  std::vector<std::string> programs_ = {"bash", "KVRMgr", "kvr"};
  // The port probe answers from this map: COM1 and COM3 present, COM4 busy, and any other name
  // Absent.
  std::map<std::string, platform::PortPresence> ports_ = {{"COM1", platform::PortPresence::Present},
                                                          {"COM3", platform::PortPresence::Present},
                                                          {"COM4", platform::PortPresence::Busy}};
  // env_ holds references to the members above and w_ is built from env_, so both must stay
  // declared after them.
  ManagerEnvironment env_{dir_,
                          messages_,
                          {sc_, [this](uint32_t ms) { now_ += ms; }, messages_},
                          [this] { return programs_; },
                          [] { return std::string("bench-host"); },
                          [this](const std::string& name) {
                            auto p = ports_.find(name);
                            return p == ports_.end() ? platform::PortPresence::Absent : p->second;
                          }};
  MainWindow w_{env_};
};

}  // namespace kvr::manager::ui
