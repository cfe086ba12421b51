// LV2 plug-ins as units of the component kit, so the hosted-unit node has
// one code path for every unit it hosts.
//
// Each plug-in of the catalog gets a component of its own, registered when
// it is first asked for and hidden from the registry's search at once: the
// registry's search lists the kit's own units, and the catalog lists the
// plug-ins after them. The unit has one input element with the plug-in's
// audio inputs (none without any), one output element with its audio
// outputs, one global parameter per control input, and takes MIDI when the
// plug-in has a MIDI input. Initialize makes the running instance at the
// output element's sample rate; Render pulls the input and runs it.
#pragma once

#include "shell/KitTypes.h"
#include "shell/Lv2Host.h"
#include "shell/Component.h"

// The kit type of a plug-in kind ('aufx', 'aumf', 'aumu', 'augn').
FourCC Lv2ComponentType(Lv2UnitKind kind);
// The hidden component hosting that plug-in (registered on first use).
AudioComponent Lv2ComponentFor(const Lv2PluginInfo& info);
// The running plug-in of an initialised unit made through Lv2ComponentFor;
// null for any other unit or before Initialize.
Lv2Instance* Lv2InstanceOf(AudioUnit unit);
// Whether the unit was made through Lv2ComponentFor.
bool IsLv2Unit(AudioUnit unit);
// The plug-in behind such a unit, or null.
const Lv2PluginInfo* Lv2PluginOf(AudioUnit unit);
