def main():
    d = {}
    for i in range(0, 200000):
        d["k" + str(i)] = i
    t = 0
    for i in range(1, 1000001):
        t = t + d["k" + str(i % 200000)]
    print(len(d), t)
main()
