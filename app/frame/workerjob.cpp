/*
 * Keeps one process-wide thread pool for decoding, built on first use, with two threads even where
 * one core is reported.
 */
#include "app/frame/workerjob.h"

#include <QThread>

#include <algorithm>

namespace app {

namespace {

class DecodingPool : public QThreadPool {
public:
    DecodingPool() {
        setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        setObjectName(QStringLiteral("decoding"));
    }
};

} // namespace

QThreadPool &decodingPool() {
    static DecodingPool pool;
    return pool;
}

} // namespace app
