#pragma once

#include <exception>
#include <string>

#include "platform/Console.h"

namespace sarvonite {

// A console line of the worker's parts; a console that cannot be written has no one to tell.
void Say(const std::string& ALine, TLineKind AKind = TLineKind::Info);
void SayFailure(const std::string& ALine);

// A failure as the worker's lines show it: its class and its message, on one line.
std::string Reason(const std::exception& AError);
std::string Reason(const std::exception_ptr& AFailure);

}  // namespace sarvonite
