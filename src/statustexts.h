#ifndef STATUSTEXTS_H
#define STATUSTEXTS_H

// Texts of the status line, shown as written (they are not translated).
namespace StatusText {
constexpr char CheckingForUpdate[] = "状态：正在检测新版本固件。";
constexpr char Downloading[] = "状态：正在下载最新固件。";
constexpr char Restarting[] = "状态：请稍等！正在重启硬件。";
constexpr char DeviceFound[] = "状态：找到硬件，准备升级。";
constexpr char Upgrading[] = "状态：正在升级，请稍等。";
constexpr char Succeeded[] = "状态：升级成功！";
constexpr char Failed[] = "状态：升级失败，请重试。";
constexpr char FirmwareCorrupt[] = "状态：固件文件已经损坏。";
} // namespace StatusText

// The one file the tool writes, relative to the working directory.
constexpr char FirmwareFileName[] = "firmware.bin";

constexpr char UpdateCheckPath[] = "/smart/getUniversalRom.php";

#endif // STATUSTEXTS_H
