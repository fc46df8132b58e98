# The converter library for the outside budget software and what it shares.
ostra_tests(velalink "convcommon")
