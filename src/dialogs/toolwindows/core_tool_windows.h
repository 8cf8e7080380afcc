#pragma once

namespace ondavera {

class IFactory;

// Registers the clock, countdown, text, image and pre-listen tool windows, in the order the
// lists of screen objects show them.
void RegisterCoreToolWindows(IFactory& factory);

} // namespace ondavera
