# Lays down the master instance's startup file in the install folder, as an
# installation does: the master form with FirstTimeRun=True, so that the
# manager's first run creates and starts the master instance's service. A
# folder that has one keeps it (a reinstall keeps the user's instances).
# Staged for a package (DESTDIR set), it becomes share/kvr.ini.default, which
# the package lays down when the installed system has no kvr.ini: a packaged
# kvr.ini would be replaced by every upgrade.
set(folder "${CMAKE_INSTALL_PREFIX}")
if("$ENV{DESTDIR}" STREQUAL "")
  set(target "${folder}/kvr.ini")
  if(EXISTS "${target}")
    message(STATUS "Kept: ${target}")
    return()
  endif()
else()
  set(target "$ENV{DESTDIR}${folder}/share/kvr.ini.default")
endif()
set(lines
  "[Kestrovane Device Server (KVR) - Instance Manager - Master]"
  " "
  "# DO NOT CHANGE THE NEXT EIGHT VARIABLES - THEY ARE UNDER PROGRAM CONTROL"
  "FirstTimeRun=True"
  "InstallDir=${folder}"
  "MasterInstance=True"
  "NumberofInstancesInstalled=0"
  "InstanceNamesList="
  "InstanceName=Master"
  "ServiceName=KVR_Master"
  "ServiceDisplayName=Kestrovane Device Server - Master"
  " "
  " "
  "DebugEnabled=No"
  "LogFilename=${folder}/kvr.log"
  "TCPPort=6100"
  "COMPort=COM1"
  "COMPortBitRate=9600"
  "COMPortDataBits=8"
  "COMPortParity=NOPARITY"
  "COMPortStopBits=ONESTOPBIT"
  "DropDTRonSocketClose=No"
  "DropRTSonSocketClose=No"
  "MaxConnectTime=0"
  "IdleTimeout=0"
  "UserManualFilename=KVR-User-Manual.html")
set(text "")
foreach(line IN LISTS lines)
  string(APPEND text "${line}\r\n")
endforeach()
file(WRITE "${target}" "${text}")
message(STATUS "Installing: ${target}")
