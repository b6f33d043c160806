#pragma once

#include <exception>
#include <string>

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

// A failed call of the operating system, with its error code (errno on Linux).
class EOSError : public Exception {
public:
    EOSError(int AErrorCode, const std::string& AMessage) : Exception(AMessage), FErrorCode(AErrorCode) {}

    int ErrorCode() const noexcept { return FErrorCode; }
    std::string ClassName() const override { return "EOSError"; }

    // "System Error.  Code: N.", CR LF and the system's text, then the failed operation in
    // brackets when one is named.
    static EOSError FromCode(int AErrorCode, const std::string& AOperation = "");

private:
    int FErrorCode;
};

// Reading or writing a standard stream failed.
class EInOutError : public Exception {
public:
    EInOutError(int AErrorCode, const std::string& AMessage) : Exception(AMessage), FErrorCode(AErrorCode) {}

    int ErrorCode() const noexcept { return FErrorCode; }
    std::string ClassName() const override { return "EInOutError"; }

private:
    int FErrorCode;
};

// The class name and the message of any failure: those of an Exception, else "Exception"
// and the standard text.
std::string ClassNameOf(const std::exception& AError);
std::string MessageOf(const std::exception& AError);

}  // namespace sarvonite
