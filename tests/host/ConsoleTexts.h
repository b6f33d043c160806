#pragma once

#include <string>

namespace sarvonite::test {

// What the program writes around the roster, and the key that ends it.
inline const std::string Loading = "Caricamento utenti abilitati a pubblicazione PhotoPrism: ";
inline const std::string Prompt = "Premere ESC per terminare l'esecuzione\r\n";
inline const std::string Esc = "\x1b";

}  // namespace sarvonite::test
