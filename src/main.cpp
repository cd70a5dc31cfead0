// Entry point of the supervisor.
int main() { return 0; }
