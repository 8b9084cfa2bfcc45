#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace tn {

// An error as the application reports it: a domain, a code and a readable description.
struct AppError {
    QString domain;
    int code = 0;
    QString description;
    QString debugDescription;
    std::shared_ptr<AppError> underlying;

    static AppError make(QString domain, int code, QString description, QString debug = {})
    {
        return AppError{std::move(domain), code, std::move(description), std::move(debug), nullptr};
    }
    AppError& wrapping(AppError inner)
    {
        underlying = std::make_shared<AppError>(std::move(inner));
        return *this;
    }
    // errno-style error of the POSIX domain.
    static AppError fromErrno(int err, const QString& context = {});
};

// Whether a listen or bind error means that the address or port is taken: the POSIX codes of either
// platform (48, 98), else those of the underlying error, else the words of the error's own text.
bool isAddressInUse(const AppError& error);

// Whether the error is the system running short of descriptors or memory for a moment (EMFILE, ENFILE,
// ENOMEM, a socket "Out of resources"): the POSIX codes, else those of the underlying error, else the
// words of the error's own text. Such a failure is worth trying again once descriptors are back.
bool isOutOfDescriptors(const AppError& error);

// A value or an AppError.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(AppError error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return std::get<0>(v_); }
    T& value() & { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const AppError& error() const { return std::get<1>(v_); }
    const T* operator->() const { return &value(); }
    const T& operator*() const { return value(); }

private:
    std::variant<T, AppError> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(AppError error) : error_(std::move(error)) {}
    static Result success() { return {}; }

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const AppError& error() const { return *error_; }

private:
    std::optional<AppError> error_;
};

} // namespace tn
