#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QtCore/qtestsupport_core.h>

namespace tessoral::test {

// Runs the event loop until `done`; no sleeps: the loop waits for the calls. No time limit of its
// own: a loaded machine only makes the wait longer, and one that never ends is the suite's limit to fail.
template <class Done>
void spinUntil(Done done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(1);
    if (!done()) loop.exec();
}

// The same wait as `QTest::qWaitFor` (events, deferred deletes), for an event that comes however
// long it takes; true, for the callers' `ASSERT_TRUE`.
template <class Done>
bool eventually(Done done) {
    while (!QTest::qWaitFor(done, 1000)) {
    }
    return true;
}

}  // namespace tessoral::test
