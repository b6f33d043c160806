#pragma once

#include <exception>
#include <string>
#include <utility>

namespace sarvonite {

// Root of every error the system raises: a message text and the name of the class,
// which the outer handler of the program reports.
class Exception : public std::exception {
public:
    explicit Exception(std::string AMessage) : FMessage(std::move(AMessage)) {}

    const std::string& Message() const noexcept { return FMessage; }
    virtual std::string ClassName() const { return "Exception"; }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

// A failure that carries the operating system's error code (errno on Linux, GetLastError's
// on Windows).
class ECodedError : public Exception {
public:
    ECodedError(int AErrorCode, std::string AMessage) : Exception(std::move(AMessage)), FErrorCode(AErrorCode) {}

    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode;
};

// A failed call of the operating system.
class EOSError : public ECodedError {
public:
    using ECodedError::ECodedError;
    std::string ClassName() const override { return "EOSError"; }

    // "System Error.  Code: N.", CR LF and the system's text, then the failed operation in
    // brackets when one is named. AInsert names what failed (a file, a library) where the
    // system's text has a placeholder for it.
    static EOSError FromCode(int AErrorCode, const std::string& AOperation = "", const std::string& AInsert = "");
};

// Reading or writing a standard stream failed.
class EInOutError : public ECodedError {
public:
    using ECodedError::ECodedError;
    std::string ClassName() const override { return "EInOutError"; }

    // "I/O error N".
    static EInOutError FromCode(int AErrorCode);
};

// The class name and the message of any failure: those of an Exception, else "Exception"
// and the standard text.
std::string ClassNameOf(const std::exception& AError);
std::string MessageOf(const std::exception& AError);

}  // namespace sarvonite
