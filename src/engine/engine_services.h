// Services the lower subsystems call upward (their hooks), installed by the
// process entry before start-up.
#pragma once

void InstallEngineServices();
