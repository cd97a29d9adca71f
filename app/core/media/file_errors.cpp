/*
 * Maps an errno value to the Chinese text shown to the user, by one stateless switch for reading a
 * chosen file and another for local writes.
 */
#include "core/media/file_errors.h"

#include <cerrno>

namespace corvena::media {

QString readErrorText(const QString& name, int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return name + QStringLiteral(" 无法读取，权限或目录访问被拒绝");
        case ENOSPC:
        case EDQUOT:
            // The file name is left out because the device is at fault, not the file.
            return QStringLiteral("设备空间不足");
        case ENOENT:
        case ENOTDIR:
            return name + QStringLiteral(" 不存在，请重新选择");
        case EISDIR:
            return name + QStringLiteral(" 是文件夹，请选择文件");
        default:
            // Only this fallback shows the number when reading: error 5 puts 5 in place of %1.
            return name + QStringLiteral(" 读取失败（系统错误 %1）").arg(error);
    }
}

QString writeErrorText(int error) {
    QString text;
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            text = QStringLiteral("应用无法访问暂存文件，权限或目录访问被拒绝");
            break;
        case ENOSPC:
        case EDQUOT:
            text = QStringLiteral("设备空间不足，无法写入文件");
            break;
        case ENOENT:
            text = QStringLiteral("暂存文件或目录不存在，请重新选择附件");
            break;
        case ENAMETOOLONG:
            text = QStringLiteral("文件路径过长，请选择更短的保存位置");
            break;
        default:
            text = QStringLiteral("本地文件读写失败");
    }
    // Added after the switch, so recognised errors carry their number too.
    return text + QStringLiteral("（系统错误 %1）").arg(error);
}

}  // namespace corvena::media
