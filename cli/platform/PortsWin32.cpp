// The serial ports of a Windows system, for vetra-flash: the COM names the
// system has (HARDWARE\DEVICEMAP\SERIALCOMM, one value per port present),
// each with its device's friendly name from the SetupAPI where it has one
// ("USB Serial Device (COM4)"). A port counts as USB when its device's
// hardware IDs name a USB vendor ID, or, for a port the SetupAPI does not
// know, when its kernel device name says USB (\Device\USBSER000). A USB
// port's vendor and product id and serial number come from its device's
// instance id, or its parent's for an interface of a composite device
// (cli/platform/UsbIdentity.h).
#ifdef _WIN32

#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/platform/Port.h"
#include "cli/platform/SystemPorts.h"
#include "cli/platform/UsbIdentity.h"

namespace vetra::cli {

namespace {

// The Ports device class.
const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
    return bytes;
}

std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

int ComNumber(const std::wstring& name)
{
    if (name.size() < 4 || name.size() > 10 || Upper(name.substr(0, 3)) != L"COM")
        return 0;
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::iswdigit(name[i]))
            return 0;
        number = number * 10 + (name[i] - L'0');
    }
    return number;
}

// A string or multi-string property of a device, its strings joined by '\n'.
std::wstring DeviceProperty(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property)
{
    wchar_t buffer[1024] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, property, nullptr,
                                           reinterpret_cast<BYTE*>(buffer), sizeof buffer - 4,
                                           nullptr))
        return {};
    std::wstring text;
    for (const wchar_t* item = buffer; *item; item += wcslen(item) + 1)
        text += (text.empty() ? L"" : L"\n") + std::wstring(item);
    return text;
}

struct DeviceInfo
{
    std::wstring friendlyName;
    bool usb = false;
    std::optional<UsbIdentity> identity;
};

// The instance id of a device node ("USB\VID_1209&PID_0001\VB-0042"), or "".
std::string InstanceId(DEVINST node)
{
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
        return {};
    return Utf8(id);
}

// The USB identity of a port's device: from its own instance id, and the
// serial number from its parent's when the port is an interface of a
// composite device.
std::optional<UsbIdentity> IdentityOf(DEVINST node)
{
    std::optional<UsbIdentity> identity = ParseUsbInstanceId(InstanceId(node));
    DEVINST parent = 0;
    if (identity && identity->serial.empty() && CM_Get_Parent(&parent, node, 0) == CR_SUCCESS) {
        const std::optional<UsbIdentity> device = ParseUsbInstanceId(InstanceId(parent));
        if (device && device->vendorId == identity->vendorId && device->productId == identity->productId)
            identity->serial = device->serial;
    }
    return identity;
}

// Present devices of the Ports class by their port name (upper case).
std::map<std::wstring, DeviceInfo> PortDevices()
{
    std::map<std::wstring, DeviceInfo> found;
    HDEVINFO devices = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (devices == INVALID_HANDLE_VALUE)
        return found;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
        HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t portName[64] = {};
        DWORD size = sizeof portName - sizeof(wchar_t);
        DWORD type = 0;
        const bool named = RegQueryValueExW(key, L"PortName", nullptr, &type,
                                            reinterpret_cast<BYTE*>(portName), &size) == ERROR_SUCCESS &&
                           type == REG_SZ;
        RegCloseKey(key);
        if (!named)
            continue;
        DeviceInfo info;
        info.friendlyName = DeviceProperty(devices, device, SPDRP_FRIENDLYNAME);
        const std::wstring ids = Upper(DeviceProperty(devices, device, SPDRP_HARDWAREID));
        info.usb = ids.rfind(L"USB\\", 0) == 0 || ids.find(L"\nUSB\\") != std::wstring::npos ||
                   ids.find(L"VID_") != std::wstring::npos;
        if (info.usb)
            info.identity = IdentityOf(device.DevInst);
        found[Upper(portName)] = info;
    }
    SetupDiDestroyDeviceInfoList(devices);
    return found;
}

} // namespace

std::vector<SystemPort> SystemPorts()
{
    std::vector<SystemPort> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return ports;
    const std::map<std::wstring, DeviceInfo> devices = PortDevices();
    for (DWORD i = 0;; ++i) {
        wchar_t kernelName[256] = {};
        wchar_t portName[64] = {};
        DWORD kernelSize = 255;
        DWORD portSize = sizeof portName - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, i, kernelName, &kernelSize, nullptr, &type,
                                          reinterpret_cast<BYTE*>(portName), &portSize);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ || portName[0] == L'\0')
            continue;
        SystemPort port;
        port.number = ComNumber(portName);
        port.name = Utf8(portName);
        const auto device = devices.find(Upper(portName));
        if (device != devices.end()) {
            port.description = Utf8(device->second.friendlyName);
            port.usb = device->second.usb;
            port.identity = device->second.identity;
        } else {
            port.usb = Upper(kernelName).find(L"USB") != std::wstring::npos;
        }
        ports.push_back(port);
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), [](const SystemPort& a, const SystemPort& b) {
        if ((a.number == 0) != (b.number == 0))
            return a.number != 0;
        return a.number != b.number ? a.number < b.number : a.name < b.name;
    });
    return ports;
}

std::vector<std::string> FindUsbSerialDevices(const std::string&)
{
    std::vector<std::string> names;
    for (const SystemPort& port : SystemPorts()) {
        if (port.usb)
            names.push_back(port.name);
    }
    return names;
}

std::optional<UsbIdentity> ReadUsbIdentity(const std::string& device)
{
    // The device as ResolvePortArgument gives it (\\.\COM4) or the COM name.
    std::string name = device;
    if (name.rfind("\\\\.\\", 0) == 0)
        name = name.substr(4);
    for (const SystemPort& port : SystemPorts()) {
        if (Upper(std::wstring(port.name.begin(), port.name.end())) ==
            Upper(std::wstring(name.begin(), name.end())))
            return port.identity;
    }
    return std::nullopt;
}

} // namespace vetra::cli

#endif // _WIN32
