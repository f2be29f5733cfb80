#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <utility>

namespace qf {

// The text a screen shows for a failure: what() of the error (an AuthError's what() is its
// message), or a fixed text for something that is not a std::exception.
QString describeError(const std::exception_ptr& error);

// How an operation that a screen waits for ended: its value, or the error it failed with.
template <typename T = void>
class Outcome {
public:
    static Outcome success(T value) { return Outcome(std::move(value), nullptr); }
    static Outcome failure(std::exception_ptr error) { return Outcome(std::nullopt, error); }

    bool succeeded() const { return !error_; }
    explicit operator bool() const { return succeeded(); }
    // The value; rethrows the error of a failed outcome.
    const T& value() const {
        if (error_) {
            std::rethrow_exception(error_);
        }
        return *value_;
    }
    // Null for a success.
    const std::exception_ptr& error() const { return error_; }
    QString errorMessage() const { return error_ ? describeError(error_) : QString(); }

private:
    Outcome(std::optional<T> value, std::exception_ptr error)
        : value_(std::move(value))
        , error_(std::move(error)) {}

    std::optional<T> value_;
    std::exception_ptr error_;
};

template <>
class Outcome<void> {
public:
    static Outcome success() { return Outcome(nullptr); }
    static Outcome failure(std::exception_ptr error) { return Outcome(std::move(error)); }

    // The same ending without the value.
    template <typename T>
    static Outcome of(const Outcome<T>& outcome) {
        return Outcome(outcome.error());
    }

    bool succeeded() const { return !error_; }
    explicit operator bool() const { return succeeded(); }
    // Rethrows the error of a failed outcome.
    void value() const {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }
    const std::exception_ptr& error() const { return error_; }
    QString errorMessage() const { return error_ ? describeError(error_) : QString(); }

private:
    explicit Outcome(std::exception_ptr error)
        : error_(std::move(error)) {}

    std::exception_ptr error_;
};

} // namespace qf
