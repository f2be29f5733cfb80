#pragma once

#include <QString>

#include <exception>
#include <string>

namespace qf {

// Base of this system's own error types: what() is always the user-facing message.
class MessageError : public std::exception {
public:
    QString message() const { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

protected:
    explicit MessageError(QString message)
        : message_(std::move(message))
        , utf8_(message_.toStdString()) {}

private:
    QString message_;
    std::string utf8_;
};

// How a provisioning run, or a GitHub REST call, fails.
class ProvisioningError : public MessageError {
public:
    enum class Kind { partialState, accountCreationFailed, github, aws, invalidInput };

    static ProvisioningError partialState(const QString& existing);
    static ProvisioningError accountCreationFailed(const QString& name, const QString& detail);
    static ProvisioningError github(const QString& text);
    static ProvisioningError aws(const QString& text);
    // The run's input cannot be provisioned; the message says why, as the intake would.
    static ProvisioningError invalidInput(const QString& message);

    Kind kind() const { return kind_; }
    // partialState: the existing account's name; accountCreationFailed: the account name;
    // github, aws and invalidInput: their text.
    const QString& first() const { return first_; }
    // accountCreationFailed: the detail; empty otherwise.
    const QString& second() const { return second_; }

    friend bool operator==(const ProvisioningError& a, const ProvisioningError& b) {
        return a.kind_ == b.kind_ && a.first_ == b.first_ && a.second_ == b.second_;
    }

private:
    ProvisioningError(Kind kind, QString first, QString second, QString message);
    Kind kind_;
    QString first_;
    QString second_;
};

// How the project scaffolder fails.
class ScaffoldError : public MessageError {
public:
    enum class Kind { writeFailed, gitFailed };

    static ScaffoldError writeFailed(const QString& path, const QString& detail);
    static ScaffoldError gitFailed(const QString& step, const QString& detail);

    Kind kind() const { return kind_; }
    // writeFailed: path and detail; gitFailed: step and detail.
    const QString& first() const { return first_; }
    const QString& detail() const { return detail_; }

    friend bool operator==(const ScaffoldError& a, const ScaffoldError& b) {
        return a.kind_ == b.kind_ && a.first_ == b.first_ && a.detail_ == b.detail_;
    }

private:
    ScaffoldError(Kind kind, QString first, QString detail, QString message);
    Kind kind_;
    QString first_;
    QString detail_;
};

// An operation ended because its caller asked it to stop.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
};

} // namespace qf
