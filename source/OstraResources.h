// The pictures and texts compiled into the shell: the pictures kept with the
// forms under ":/forms/", the licence texts under ":/texts/".
#pragma once

// Registers them once; every form that uses them calls it first, since a
// static library's resources are not registered on their own.
void InitFormResources();
