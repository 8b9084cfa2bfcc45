#pragma once

#include "common/proc_stats.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace bench {

// More of what /proc says of a process.
void resetPeakRss(qint64 pid); // VmHWM starts again from the current RSS
int openFiles(qint64 pid);
qint64 ioWrittenBytes(qint64 pid); // "wchar": every byte the process handed to write()
qint64 folderBytes(const QString& path);
// The process holds the IPv4 UDP socket bound to port.
bool holdsUdpPort(qint64 pid, quint16 port);

// Runs the event loop for ms milliseconds (or until done() holds), calling tick() every few milliseconds.
void runFor(int ms, const std::function<void()>& tick, const std::function<bool()>& done = {});

// A process under observation: its peak resident memory above a baseline and its peak count of open
// files, sampled while the bench runs its event loop.
class Watch {
public:
    void begin(qint64 pid);
    void sample();
    double peakRssAboveIdleMiB() const;
    double idleRssMiB() const { return idleKb_ / 1024.0; }
    int peakOpenFiles() const { return peakFiles_; }
    double cpuPercent() const;

private:
    qint64 pid_ = 0;
    qint64 idleKb_ = 0;
    qint64 peakKb_ = 0;
    int peakFiles_ = 0;
    double cpuStart_ = 0;
    QElapsedTimer clock_;
    double cpuEnd_ = 0;
    qint64 elapsedMs_ = 0;
};

// The application started offscreen in a home of its own, signed in, talking to the given service, with
// the usual 1024 open files as its soft limit and discovery on a free UDP port. Its standard output goes
// to a file; the bench follows it for the lines it waits for.
class AppProcess {
public:
    explicit AppProcess(QString serviceUrl);
    ~AppProcess();

    // Starts the application and waits until its LAN server listens.
    bool start();
    void stop();

    qint64 pid() const { return process_.processId(); }
    int lanPort() const { return lanPort_; }
    // The UDP port its discovery responder answers on: a free one of its own.
    quint16 discoveryPort() const { return discoveryPort_; }
    QString logFolder() const;

    // Reads what the application has printed since the last call (a flood is skipped over, keeping its
    // tail), counting the lines that hold each watched text.
    void poll();
    int count(const QString& text);
    qint64 stdoutBytes() const;
    qint64 logFileBytes() const;
    QString output() const { return tail_; }

private:
    QString serviceUrl_;
    QTemporaryDir home_;
    QProcess process_;
    int lanPort_ = 0;
    quint16 discoveryPort_ = 0;
    qint64 readOffset_ = 0;
    QString tail_;
    QStringList watched_;
    QList<int> counts_;
    QByteArray partialLine_;
};

} // namespace bench
