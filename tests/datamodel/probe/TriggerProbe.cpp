// Stands for a trigger library named by a model; loading it would be seen.
extern "C" int OstraTriggerProbe() { return 42; }
