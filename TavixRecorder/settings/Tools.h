// Settings, paths and text helpers the recorder's components call directly;
// one include for the five jobs.
#pragma once

#include "settings/LocalTime.h"
#include "settings/Paths.h"
#include "settings/ProfileSettings.h"
#include "settings/RecordingFileNames.h"
#include "settings/TextConversion.h"
