// Keyboard and mouse event synthesis. Filled in with the key-release work.
#pragma once

namespace tavro {}  // namespace tavro
