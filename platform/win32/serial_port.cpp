// Serial ports through the Win32 communications functions, opened for
// overlapped I/O.
//
// Received data is noticed by one overlapped 1-byte ReadFile kept armed with
// all-zero COMMTIMEOUTS (it completes when the first byte arrives); the rest
// of what is queued is then read at once. WaitCommEvent is not used: under
// Wine it never reports received data on some devices. The time-outs a
// caller sets are kept as its view of the port (reads that return at once
// with what is buffered), not given to the driver: a read with those would
// return at once with nothing and spin.
#include "platform/serial_port.h"

#include <windows.h>

#include <vector>

namespace kvr::platform {

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

std::string DevicePath(const std::string& canonical) { return std::string(kDevicePrefix) + canonical; }

SerialTransfer Failure(DWORD error) {
  // The device went away (a USB adapter unplugged, or its other end closed).
  const bool gone = error == ERROR_BROKEN_PIPE || error == ERROR_DEVICE_REMOVED || error == ERROR_BAD_COMMAND ||
                    error == ERROR_GEN_FAILURE || error == ERROR_FILE_NOT_FOUND;
  return {SerialTransfer::Status::Failed, 0, static_cast<int>(error), gone};
}

class Win32SerialPort final : public SerialPort {
 public:
  explicit Win32SerialPort(HANDLE port) : port_(port) {
    readEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    writeEvent_ = CreateEventA(nullptr, TRUE, TRUE, nullptr);  // set: room to write
    GetCommTimeouts(port_, &callerTimeouts_);
  }
  ~Win32SerialPort() override {
    if (readArmed_ || writePending_) {
      CancelIoEx(port_, nullptr);
      DWORD n = 0;
      if (readArmed_) GetOverlappedResult(port_, &readOv_, &n, TRUE);
      if (writePending_) GetOverlappedResult(port_, &writeOv_, &n, TRUE);
    }
    CloseHandle(port_);
    CloseHandle(readEvent_);
    CloseHandle(writeEvent_);
  }

  bool ok() const { return readEvent_ && writeEvent_; }

  // Arms the first read once the driver's time-outs are the notifier's.
  bool Start(int* error) {
    if (!ApplyDriverTimeouts(error)) return false;
    Arm();
    return true;
  }

  bool SetBufferSizes(uint32_t input, uint32_t output, int* error) override {
    if (SetupComm(port_, input, output)) return true;
    *error = static_cast<int>(GetLastError());
    return false;
  }

  bool GetLineSettings(LineSettings* s, int* error) override {
    DCB dcb;
    if (!ReadState(&dcb, error)) return false;
    s->bitRate = dcb.BaudRate;
    s->dataBits = dcb.ByteSize;
    s->parity = dcb.Parity;
    s->parityCheck = dcb.fParity;
    s->stopBits = dcb.StopBits;
    s->binary = dcb.fBinary;
    s->ctsFlow = dcb.fOutxCtsFlow;
    s->dsrFlow = dcb.fOutxDsrFlow;
    s->dsrSensitivity = dcb.fDsrSensitivity;
    s->xonXoffOutput = dcb.fOutX;
    s->xonXoffInput = dcb.fInX;
    s->replaceParityErrors = dcb.fErrorChar;
    s->abortOnError = dcb.fAbortOnError;
    return true;
  }

  bool SetLineSettings(const LineSettings& s, int* error) override {
    // Starts from the port's state, so that what the settings do not name
    // stays as it is.
    DCB dcb;
    if (!ReadState(&dcb, error)) return false;
    // The platform's parity and stop-bit codes are the DCB's own.
    dcb.BaudRate = s.bitRate;
    dcb.ByteSize = s.dataBits;
    dcb.Parity = s.parity;
    dcb.fParity = s.parityCheck;
    dcb.StopBits = s.stopBits;
    dcb.fBinary = s.binary;
    dcb.fOutxCtsFlow = s.ctsFlow;
    dcb.fOutxDsrFlow = s.dsrFlow;
    dcb.fDsrSensitivity = s.dsrSensitivity;
    dcb.fOutX = s.xonXoffOutput;
    dcb.fInX = s.xonXoffInput;
    dcb.fErrorChar = s.replaceParityErrors;
    dcb.fAbortOnError = s.abortOnError;
    if (SetCommState(port_, &dcb)) return true;
    *error = static_cast<int>(GetLastError());
    return false;
  }

  bool GetTimeouts(SerialTimeouts* t, int*) override {
    *t = {callerTimeouts_.ReadIntervalTimeout, callerTimeouts_.ReadTotalTimeoutMultiplier,
          callerTimeouts_.ReadTotalTimeoutConstant, callerTimeouts_.WriteTotalTimeoutMultiplier,
          callerTimeouts_.WriteTotalTimeoutConstant};
    return true;
  }

  bool SetTimeouts(const SerialTimeouts& t, int* error) override {
    callerTimeouts_ = {t.readInterval, t.readTotalMultiplier, t.readTotalConstant, t.writeTotalMultiplier,
                       t.writeTotalConstant};
    return ApplyDriverTimeouts(error);
  }

  bool SetModemLine(ModemLine line, bool raised, int* error) override {
    DWORD function = line == ModemLine::Dtr ? (raised ? SETDTR : CLRDTR) : (raised ? SETRTS : CLRRTS);
    if (EscapeCommFunction(port_, function)) return true;
    DWORD e = GetLastError();
    // A device without modem-control lines has nothing to drive.
    if (e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION) return true;
    *error = static_cast<int>(e);
    return false;
  }

  SerialTransfer Read(std::span<uint8_t> buffer) override {
    if (failed_) return Failure(failure_);
    if (buffer.empty()) return {};
    if (!readArmed_) Arm();
    if (!readArmed_) return failed_ ? Failure(failure_) : SerialTransfer{};
    DWORD got = 0;
    if (!GetOverlappedResult(port_, &readOv_, &got, FALSE)) {
      DWORD e = GetLastError();
      if (e == ERROR_IO_INCOMPLETE) return {};  // nothing has arrived
      readArmed_ = false;
      return Fail(e);
    }
    readArmed_ = false;
    size_t bytes = 0;
    if (got == 1) buffer[bytes++] = armedByte_;
    // What else is queued can be read at once.
    COMSTAT stat{};
    DWORD errors = 0;
    if (ClearCommError(port_, &errors, &stat) && stat.cbInQue > 0 && bytes < buffer.size()) {
      DWORD want = static_cast<DWORD>(std::min<size_t>(stat.cbInQue, buffer.size() - bytes));
      OVERLAPPED ov{};
      ov.hEvent = readEvent_;
      DWORD n = 0;
      if (!ReadFile(port_, buffer.data() + bytes, want, &n, &ov)) {
        DWORD e = GetLastError();
        if (e != ERROR_IO_PENDING || !GetOverlappedResult(port_, &ov, &n, TRUE)) {
          if (bytes == 0) return Fail(GetLastError());
          Fail(GetLastError());  // told with the next read; these bytes first
          return {SerialTransfer::Status::Done, bytes, 0};
        }
      }
      bytes += n;
    }
    Arm();
    return {SerialTransfer::Status::Done, bytes, 0};
  }

  SerialTransfer Write(std::span<const uint8_t> data) override {
    if (writePending_) {
      DWORD n = 0;
      if (!GetOverlappedResult(port_, &writeOv_, &n, FALSE)) {
        DWORD e = GetLastError();
        if (e == ERROR_IO_INCOMPLETE) return {SerialTransfer::Status::WouldBlock, 0, 0};
        writePending_ = false;
        SetEvent(writeEvent_);
        return Failure(e);
      }
      writePending_ = false;
    }
    if (data.empty()) return {};
    // The driver holds the bytes until the write completes; the caller's
    // buffer is free at once, as with a non-blocking write.
    pending_.assign(data.begin(), data.end());
    writeOv_ = OVERLAPPED{};
    writeOv_.hEvent = writeEvent_;
    DWORD n = 0;
    if (WriteFile(port_, pending_.data(), static_cast<DWORD>(pending_.size()), &n, &writeOv_)) {
      return {SerialTransfer::Status::Done, n, 0};
    }
    DWORD e = GetLastError();
    if (e != ERROR_IO_PENDING) {
      SetEvent(writeEvent_);
      return Failure(e);
    }
    writePending_ = true;
    return {SerialTransfer::Status::Done, data.size(), 0};
  }

  Waitable readable() const override {
    return {reinterpret_cast<intptr_t>(readEvent_), Waitable::Kind::ManualEvent};
  }
  Waitable writable() const override {
    return {reinterpret_cast<intptr_t>(writeEvent_), Waitable::Kind::ManualEvent};
  }

 private:
  bool ReadState(DCB* dcb, int* error) {
    *dcb = DCB{};
    dcb->DCBlength = sizeof *dcb;
    if (GetCommState(port_, dcb)) return true;
    *error = static_cast<int>(GetLastError());
    return false;
  }

  bool ApplyDriverTimeouts(int* error) {
    COMMTIMEOUTS driver{0, 0, 0, callerTimeouts_.WriteTotalTimeoutMultiplier,
                        callerTimeouts_.WriteTotalTimeoutConstant};
    if (SetCommTimeouts(port_, &driver)) return true;
    *error = static_cast<int>(GetLastError());
    return false;
  }

  void Arm() {
    readOv_ = OVERLAPPED{};
    readOv_.hEvent = readEvent_;
    ResetEvent(readEvent_);
    DWORD n = 0;
    if (ReadFile(port_, &armedByte_, 1, &n, &readOv_) || GetLastError() == ERROR_IO_PENDING) {
      readArmed_ = true;  // a read done at once has set the event: the next Read takes its byte
      return;
    }
    Fail(GetLastError());
  }

  // Remembers a failure, and lets waits see the port as readable so that
  // the next read reports it.
  SerialTransfer Fail(DWORD error) {
    failed_ = true;
    failure_ = error;
    SetEvent(readEvent_);
    return Failure(error);
  }

  HANDLE port_;
  HANDLE readEvent_ = nullptr;
  HANDLE writeEvent_ = nullptr;
  OVERLAPPED readOv_{};
  OVERLAPPED writeOv_{};
  uint8_t armedByte_ = 0;
  bool readArmed_ = false;
  bool writePending_ = false;
  bool failed_ = false;
  DWORD failure_ = 0;
  std::vector<uint8_t> pending_;
  COMMTIMEOUTS callerTimeouts_{};
};

bool IsBusy(DWORD error) {
  // There, but held by another program or not answering.
  return error == ERROR_ACCESS_DENIED || error == ERROR_GEN_FAILURE || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_SEM_TIMEOUT;
}

}  // namespace

SerialOpenResult OpenSerialDevice(std::string_view name) {
  SerialOpenResult result;
  std::optional<std::string> canonical = CanonicalPortName(name);
  if (!canonical) {
    result.status = SerialOpenResult::Status::NotFound;
    return result;
  }
  // Share mode 0: the port is this program's alone while it is open.
  HANDLE port = CreateFileA(DevicePath(*canonical).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    result.status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? SerialOpenResult::Status::NotFound
                    : error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                        ? SerialOpenResult::Status::InUse
                        : SerialOpenResult::Status::Other;
    result.error = static_cast<int>(error);
    return result;
  }
  auto opened = std::make_unique<Win32SerialPort>(port);
  int error = 0;
  if (!opened->ok() || !opened->Start(&error)) {
    result.status = SerialOpenResult::Status::Other;
    result.error = error ? error : static_cast<int>(GetLastError());
    return result;
  }
  result.status = SerialOpenResult::Status::Opened;
  result.port = std::move(opened);
  return result;
}

PortPresence ProbeSerialPort(std::string_view name) {
  std::optional<std::string> canonical = CanonicalPortName(name);
  if (!canonical) return PortPresence::Absent;
  HANDLE port = CreateFileA(DevicePath(*canonical).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (port != INVALID_HANDLE_VALUE) {
    CloseHandle(port);
    return PortPresence::Present;
  }
  return IsBusy(GetLastError()) ? PortPresence::Busy : PortPresence::Absent;
}

// The system names its ports itself (Device Manager); there is no map of
// ours to keep.
PortMapStatus MapPort(std::string_view, const std::string&) {
  return {PortMapStatus::Status::Failed, ERROR_NOT_SUPPORTED};
}
PortMapStatus UnmapPort(std::string_view) { return {PortMapStatus::Status::Failed, ERROR_NOT_SUPPORTED}; }
std::vector<PortMapEntry> ListPortMap() { return {}; }

}  // namespace kvr::platform
