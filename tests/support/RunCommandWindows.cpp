// RunCommand for Windows test programs. On real Windows it starts a Windows program with its
// output on a pipe. Under wine the decoders we use as oracles are the host's programs: wine starts
// a host executable when asked, but hands back no process handle and passes no standard handles,
// so the command runs inside the host's bash, which sends its output and then its exit status
// over a loopback TCP connection that this side accepts and reads to the end.
#ifdef _WIN32

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace talve_test {

namespace {

// How long the host's bash may take to call back before the command counts as not started.
constexpr long kConnectTimeoutSeconds = 60;
constexpr char kStatusMarker[] = "\n@@talve-exit-status:";

std::wstring WideFromUtf8(const std::string& text) {
    if (text.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// One argument as the C runtime's command-line parser (and wine's) splits it back out.
void AppendQuoted(std::wstring& commandLine, const std::wstring& argument) {
    if (!commandLine.empty()) commandLine += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        commandLine += argument;
        return;
    }
    commandLine += L'"';
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') commandLine.append(backslashes * 2 + 1, L'\\');
        else commandLine.append(backslashes, L'\\');
        backslashes = 0;
        commandLine += c;
    }
    commandLine.append(backslashes * 2, L'\\');
    commandLine += L'"';
}

template <typename Function>
Function* WineExport(const wchar_t* module, const char* name) {
    HMODULE handle = GetModuleHandleW(module);
    return handle ? reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(handle, name))) : nullptr;
}

using UnixNameFunction = char*(__cdecl)(const wchar_t*);
using DosNameFunction = wchar_t*(__cdecl)(const char*);

// Only a full path with a drive counts: a backslash alone is too common in other arguments.
bool IsWindowsPath(const std::string& argument) {
    return argument.size() >= 3 && std::isalpha(static_cast<unsigned char>(argument[0])) && argument[1] == ':' &&
           (argument[2] == '\\' || argument[2] == '/');
}

// The host's name for a Windows path (wine maps drives onto host folders); other text unchanged.
std::string HostArgument(const std::string& argument) {
    auto* toUnix = WineExport<UnixNameFunction>(L"kernel32.dll", "wine_get_unix_file_name");
    if (!IsWindowsPath(argument) || !toUnix) return argument;
    char* unixName = toUnix(WideFromUtf8(argument).c_str());
    if (!unixName) return argument;
    std::string out = unixName;
    HeapFree(GetProcessHeap(), 0, unixName);
    return out;
}

struct Socket {
    SOCKET handle = INVALID_SOCKET;
    ~Socket() {
        if (handle != INVALID_SOCKET) closesocket(handle);
    }
};

CommandResult RunOnHost(const std::vector<std::string>& argv) {
    CommandResult result;
    static const bool winsockReady = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    auto* toDos = WineExport<DosNameFunction>(L"kernel32.dll", "wine_get_dos_file_name");
    if (!winsockReady || !toDos) return result;

    Socket listener;
    listener.handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int addressLength = sizeof(address);
    if (listener.handle == INVALID_SOCKET ||
        bind(listener.handle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener.handle, 1) != 0 ||
        getsockname(listener.handle, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0)
        return result;

    wchar_t* bashPath = toDos("/bin/bash");
    if (!bashPath) return result;
    const std::wstring bash = bashPath;
    HeapFree(GetProcessHeap(), 0, bashPath);

    // "$@" keeps the arguments apart: no shell ever sees them as text.
    const std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(ntohs(address.sin_port)) +
                               " || exit 1; \"$@\" >&3; printf '" + std::string(kStatusMarker) + "%d' $? >&3";
    std::wstring commandLine;
    for (const std::string& part : {std::string("bash"), std::string("-c"), script, std::string("bash")})
        AppendQuoted(commandLine, WideFromUtf8(part));
    for (const std::string& argument : argv) AppendQuoted(commandLine, WideFromUtf8(HostArgument(argument)));

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(bash.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return result;
    if (process.hThread) CloseHandle(process.hThread);
    if (process.hProcess) CloseHandle(process.hProcess);

    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener.handle, &readable);
    timeval timeout{kConnectTimeoutSeconds, 0};
    if (select(0, &readable, nullptr, nullptr, &timeout) != 1) return result;
    Socket connection;
    connection.handle = accept(listener.handle, nullptr, nullptr);
    if (connection.handle == INVALID_SOCKET) return result;

    std::string received;
    std::array<char, 65536> buffer;
    int n;
    while ((n = recv(connection.handle, buffer.data(), static_cast<int>(buffer.size()), 0)) > 0)
        received.append(buffer.data(), static_cast<size_t>(n));

    const size_t marker = received.rfind(kStatusMarker);
    if (marker == std::string::npos) return result;  // bash died before the command ended
    result.exitCode = std::atoi(received.c_str() + marker + sizeof(kStatusMarker) - 1);
    received.resize(marker);
    result.output = std::move(received);
    return result;
}

CommandResult RunOnWindows(const std::vector<std::string>& argv) {
    CommandResult result;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return result;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    std::wstring commandLine;
    for (const std::string& argument : argv) AppendQuoted(commandLine, WideFromUtf8(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        result.exitCode = 127;  // as a shell reports a program it cannot find
        return result;
    }
    std::array<char, 65536> buffer;
    DWORD n = 0;
    while (ReadFile(readEnd, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) && n > 0)
        result.output.append(buffer.data(), n);
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    if (GetExitCodeProcess(process.hProcess, &exitCode)) result.exitCode = static_cast<int>(exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

}  // namespace

bool RunningUnderWine() {
    static const bool underWine = WineExport<const char*()>(L"ntdll.dll", "wine_get_version") != nullptr;
    return underWine;
}

CommandResult RunCommand(const std::vector<std::string>& argv) {
    if (argv.empty()) return {};
    return RunningUnderWine() ? RunOnHost(argv) : RunOnWindows(argv);
}

bool HaveProgram(const std::string& name) {
    if (RunningUnderWine()) return RunOnHost({"sh", "-c", "command -v " + name + " >/dev/null 2>&1"}).exitCode == 0;
    std::wstring wide = WideFromUtf8(name);
    return SearchPathW(nullptr, wide.c_str(), L".exe", 0, nullptr, nullptr) != 0;
}

}  // namespace talve_test

#endif  // _WIN32
