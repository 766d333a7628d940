#pragma once

#include "app/frame/pagecontroller.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace app::support {

// "/operationLogs": the app log line by line, with copy and clear.
class OperationLogsController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(QStringList lines READ lines NOTIFY linesChanged)

public:
    void onReady() override;

    [[nodiscard]] QStringList lines() const { return m_lines; }
    // A log that cannot be read leaves the list as it was.
    void loadLogLines();

    Q_INVOKABLE void copyLogs();
    Q_INVOKABLE void refreshOperationLogs();

Q_SIGNALS:
    void linesChanged();

private:
    QStringList m_lines;
};

// One entry of "/logs".
struct LogLine {
    QString time;
    QString message;
};

// "/logs": a list of entries that nothing fills, with copy.
class LogsController : public BasePageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the route binding")
    Q_PROPERTY(QVariantList entries READ entries CONSTANT)

public:
    void onInit() override;
    [[nodiscard]] QVariantList entries() const;
    [[nodiscard]] QString copyText() const;
    Q_INVOKABLE void copyLogs();

private:
    QList<LogLine> m_entries;
};

} // namespace app::support
