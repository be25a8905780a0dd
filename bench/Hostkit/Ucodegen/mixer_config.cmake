# Writes the translator's configuration for the assembled mixer: cmake -DTEXT=<text image>
# -DCONFIG=<config path> -P mixer_config.cmake. The data image lies beside the text image.
file(SIZE ${TEXT} text_size)
string(REPLACE ".text.bin" ".data.bin" data ${TEXT})
get_filename_component(text_name ${TEXT} NAME)
get_filename_component(data_name ${data} NAME)
file(WRITE ${CONFIG} "format = 1
text_file = \"${text_name}\"
text_size = ${text_size}
text_address = 0x04001080
data_file = \"${data_name}\"
data_size = 20
jump_tables = [ { dmem = 0, count = 5, entry_size = 4 } ]
")
