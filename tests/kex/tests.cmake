ostra_tests(kex kex)
