/* Stands in for PipeWire's library under its name while lacking nearly all of
   its functions: what a broken or foreign build in the library path looks
   like to a first portal capture. */
void pw_init(int* argc, char*** argv);

void pw_init(int* argc, char*** argv) {
    (void)argc;
    (void)argv;
}
