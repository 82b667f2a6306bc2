// What only the Win32 twin does: the service control manager's own
// registration (quoted image path, failure actions), the process list and
// the host's name, port names the system does not have.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>

#include "platform/desktop.h"
#include "platform/serial_port.h"
#include "platform/service_control.h"

namespace kvr::platform {
namespace {

// The byte goes through unsigned char, since tolower on a negative char is undefined; this lets
// names compare without regard to case.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(Win32Desktop, KnowsItsOwnProgramAmongTheRunningOnesAndTheHostName) {
  std::vector<std::string> names = RunningProgramNames();
  const std::string self = Lower(ProgramFileName("win32_twin_tests"));
  // The running names must include this test program's own file name, in any case.
  EXPECT_NE(std::find_if(names.begin(), names.end(), [&](const std::string& n) { return Lower(n) == self; }),
            names.end());
  EXPECT_FALSE(LocalHostName().empty());
  EXPECT_EQ(TextViewerProgram(), "notepad.exe");
}

TEST(Win32ServiceControl, APathWithABlankIsRegisteredQuotedAndReadBackWithoutQuotes) {
  ServiceControl& sc = SystemServiceControl();
  int error = 0;
  ServiceHandle manager(sc, sc.OpenManager(kManagerAllAccess, &error));
  ASSERT_TRUE(manager) << error;
  const std::string name = "KVR_TwinTest";
  const std::string path = "C:\\Program Files\\KVR Twin\\kvr.exe";
  {
    // A service left over from an earlier run is deleted first, so that CreateService does not
    // fail on the name.
    ServiceHandle old(sc, sc.OpenService(manager.get(), name, kServiceAllAccess, &error));
    if (old) sc.Delete(old.get(), &error);
  }
  ServiceHandle service(sc, sc.CreateService(manager.get(), name, "Kestrovane Device Server - TwinTest",
                                             kServiceAllAccess, path, &error));
  ASSERT_TRUE(service) << error;
  EXPECT_TRUE(sc.SetDescription(service.get(), "a test", &error)) << error;
  // The failure actions are set (Wine keeps none and refuses the flag; the
  // call still succeeds there).
  EXPECT_TRUE(sc.SetRestartOnFailure(service.get(), true, &error)) << error;
  // Turning restart on and then off leaves the service registered without it.
  EXPECT_TRUE(sc.SetRestartOnFailure(service.get(), false, &error)) << error;

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("SYSTEM\\CurrentControlSet\\Services\\" + name).c_str(), 0,
                          KEY_QUERY_VALUE, &key),
            ERROR_SUCCESS);
  char image[512] = {};
  // One byte is held back so the value always ends in a zero within the buffer.
  DWORD size = sizeof image - 1;
  RegQueryValueExA(key, "ImagePath", nullptr, nullptr, reinterpret_cast<BYTE*>(image), &size);
  RegCloseKey(key);
  // The control manager stored the path in quotes because of its blanks; RegisteredExecutablePath
  // gives it back without them.
  EXPECT_EQ(std::string(image), "\"" + path + "\"");
  std::string registered;
  ASSERT_TRUE(RegisteredExecutablePath(name, &registered, &error));
  EXPECT_EQ(registered, path);

  ServiceStatus status;
  ASSERT_TRUE(sc.QueryStatus(service.get(), &status, &error));
  // A newly created service starts out stopped.
  EXPECT_EQ(status.currentState, kServiceStopped);
  EXPECT_TRUE(sc.Delete(service.get(), &error)) << error;
  // Deleting only marks the service; closing the last handle lets the manager remove it, after
  // which opening it fails.
  service.Reset();
  EXPECT_FALSE(sc.OpenService(manager.get(), name, kServiceQueryStatus, &error));
  EXPECT_EQ(error, kErrorServiceDoesNotExist);
}

TEST(Win32SerialPort, APortTheSystemDoesNotHaveIsAbsent) {
  // COM250 is taken as a port the test machine has no device for; LPT1, a printer port name, is
  // expected to be reported NotFound as well.
  EXPECT_EQ(ProbeSerialPort("COM250"), PortPresence::Absent);
  EXPECT_EQ(OpenSerialDevice("\\\\.\\COM250").status, SerialOpenResult::Status::NotFound);
  EXPECT_EQ(OpenSerialDevice("LPT1").status, SerialOpenResult::Status::NotFound);
}

}  // namespace
}  // namespace kvr::platform
