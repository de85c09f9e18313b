# What the tests of each GoogleTest program share with others or take from the machine, so that
# `ctest -j $(nproc)` neither lets two of them fight over one thing nor starves them of
# processors. Included from the tests' section of CMakeLists.txt before the programs are made:
# quelfar_test_properties_<program> holds extra test properties for every test of <program>
# (as gtest_discover_tests's PROPERTIES take them: name value name value ...).
