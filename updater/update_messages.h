#pragma once

namespace corvena::updater {

// What the user is told when an update stops. Each names what happened to
// the installation: "未修改当前安装" means it was never touched.
namespace messages {
inline constexpr const char* kIncompleteArguments = "更新参数不完整";
inline constexpr const char* kArchiveMissing = "下载的更新包不存在";
inline constexpr const char* kDigestMismatch = "更新包完整性校验失败，未修改当前安装";
inline constexpr const char* kAppStillRunning = "Corvena 尚未完全退出，更新未修改当前安装";
inline constexpr const char* kAppStateUnknown = "无法确认 Corvena 已退出，更新未修改当前安装";
inline constexpr const char* kStageNotCreated = "无法创建更新临时目录";
inline constexpr const char* kArchiveRejected = "更新包路径或发布者签名验证失败，未修改当前安装";
// Followed by the program's file name.
inline constexpr const char* kProgramMissing = "更新包缺少 ";
inline constexpr const char* kBackupFailed = "无法备份当前版本，更新已取消；请确认安装目录可写";
inline constexpr const char* kInstallFailedRestored = "新版本安装失败，已恢复原版本";
// Followed by the rollback folder.
inline constexpr const char* kInstallFailedAside = "新版本安装失败，旧版本备份保留在：";
inline constexpr const char* kStartFailedRestored = "新版本无法启动，已恢复原版本";
// Followed by the rollback folder.
inline constexpr const char* kStartFailedAside = "新版本无法启动，旧版本备份保留在：";
inline constexpr const char* kBoxCaption = "Corvena 更新失败";
}  // namespace messages

// The programs every update carries, at the top of the archive.
inline constexpr const char* kProgramName = "Corvena";
inline constexpr const char* kUpdaterName = "CorvenaUpdater";

}  // namespace corvena::updater
