#pragma once

#include <QString>

namespace corvena {

// The operating system's version text in the form the Windows release rules
// read ("10.0.<build>"). Windows gives its own. Any other system runs the
// update archive built for it, which no Windows build limits: there the text
// names the highest build a release may require, so every release fits.
QString windowsVersionText();

}  // namespace corvena
