#pragma once

#include <QDir>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace tn::test {

// Takes every free descriptor of this process but `leave`, under a soft limit lowered a little above what
// is open now, as a process that has run out of descriptors; gives them and the limit back when it goes.
class ExhaustedDescriptors {
public:
    explicit ExhaustedDescriptors(int leave = 0)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot | QDir::AllEntries)) {
            highest = std::max(highest, name.toInt());
        }
        struct rlimit lowered = saved_;
        lowered.rlim_cur = rlim_t(highest + 32);
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        for (int fd = 0; ok_ && (fd = ::dup(STDIN_FILENO)) >= 0;) {
            taken_.push_back(fd);
        }
        ok_ = ok_ && errno == EMFILE && int(taken_.size()) > leave;
        for (int i = 0; ok_ && i < leave; ++i) {
            ::close(taken_.back());
            taken_.pop_back();
        }
    }
    ~ExhaustedDescriptors() { release(); }
    ExhaustedDescriptors(const ExhaustedDescriptors&) = delete;
    ExhaustedDescriptors& operator=(const ExhaustedDescriptors&) = delete;

    bool ok() const { return ok_; }
    void release()
    {
        for (const int fd : taken_) {
            ::close(fd);
        }
        taken_.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    struct rlimit saved_ {};
    std::vector<int> taken_;
    bool ok_ = false;
};

} // namespace tn::test
